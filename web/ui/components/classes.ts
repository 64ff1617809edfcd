// Joining class names from a component's stylesheet.

/** The given class names joined by spaces, leaving out the ones that are off (false, null, ''). */
export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}
