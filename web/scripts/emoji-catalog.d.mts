// Types of the emoji catalogue generator, for vite.config.ts.
export declare const EMOJI_GROUPS: ReadonlyArray<readonly [string, string]>;
export declare function buildEmojiCatalog(): {
  meta: { v: number; source: string; locale: string; count: number };
  groups: Array<{ id: string; label: string; emojis: Array<{ e: string; n: string; k: string }> }>;
};
