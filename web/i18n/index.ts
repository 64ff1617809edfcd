// Localisation engine. (Placeholder until the localisation module lands.)
export async function initI18n(): Promise<void> {}
export async function changeLanguage(_language: unknown): Promise<void> {}
