// The settings window's view and its figures.
export { SettingsView, IDLE_CHOICES, LANGUAGE_CHOICES, FONT_SIZES, type Section } from './SettingsView';
export type { LegalSupport } from './AboutSection';
export { formatSize, compareVersions, isNewerVersion, platformLabel, activityDay } from './format';
export { updateSettings, toggleLaunchAtStartup, syncLaunchAtStartup, sendTestNotification } from './model';
