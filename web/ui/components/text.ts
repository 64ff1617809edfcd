// Small text helpers shared by every window.

/** Lower-cases with the Turkish rules (İ → i, I → ı); used for every search and comparison of names. */
export function trLower(text: string): string {
  return text.toLocaleLowerCase('tr-TR');
}

/** Whether the platform name says macOS. */
export function isMacPlatform(
  platform: string = typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '',
): boolean {
  return platform.toLowerCase().includes('mac');
}

/** The label of a shortcut with the platform's modifier: "⌘K" on macOS, "Ctrl+K" elsewhere. */
export function shortcutLabel(key: string, mac: boolean = isMacPlatform()): string {
  return mac ? `⌘${key}` : `Ctrl+${key}`;
}
