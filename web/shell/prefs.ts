// Preferences and their native mirror. (Placeholder until the preferences module lands.)
export async function restoreSettingsFromNative(): Promise<void> {}
