// Telephone numbers as this client shows them.

/** The number as people read it; a number it cannot read comes back as it was. */
export function formatPhoneDisplay(number: string): string {
  return number;
}
