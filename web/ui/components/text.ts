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

// The marks, embeddings, overrides and isolates of text direction.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

/**
 * A name from another user (a file name, a picture's label) as it may be shown: without the
 * controls of text direction, which only make it read otherwise than it is
 * ("Fatura\u202Egpj.exe" would show as "Faturaexe.jpg").
 */
export function shownName(name: string): string {
  return name.replace(DIRECTION_CONTROLS, '');
}
