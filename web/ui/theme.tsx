// Colours of every window, the light and dark sets, and the provider that follows the user's choice.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { onSettingsRestored, patchSettings, readSettings, type ThemeMode } from '../platform/prefs';
import { emitAll, listenPayload, safeUnlisten } from '../platform/windows';
import { markKeyboardFocus } from './components/focus';
import './theme.css';

export const palette = {
  petrol: {
    50: '#EAF4F5',
    200: '#9CC7CB',
    300: '#6BAAB0',
    500: '#178A93',
    600: '#116E77',
    700: '#0E5361',
    800: '#0A3F4A',
    900: '#072A33',
  },
  amber: { 300: '#EFBE6B', 400: '#ECB258', 500: '#E8A33D', 900: '#412402' },
  neutral: {
    0: '#FFFFFF',
    50: '#F5F7F7',
    100: '#EDF1F1',
    200: '#DDE4E5',
    400: '#9AA6A8',
    600: '#5C6B6E',
    900: '#1A2528',
    950: '#0F1719',
  },
  green: { 400: '#4CBF8B', 500: '#2E9E6B' },
  red: { 400: '#E36B6B', 500: '#D64545' },
} as const;

export interface ColourSet {
  win: string;
  panel: string;
  chat: string;
  surface: string;
  input: string;
  text: string;
  text2: string;
  muted: string;
  brand: string;
  brandSubtle: string;
  onBrand: string;
  border: string;
  online: string;
  away: string;
  ok: string;
  danger: string;
  sentBg: string;
  sentText: string;
  sentMeta: string;
  recvBg: string;
  recvBorder: string;
  recvText: string;
  recvMeta: string;
  rowHover: string;
  rowActive: string;
  toolBg: string;
  dateChip: string;
  dateChipText: string;
  readTick: string;
  readTickOnSurface: string;
  link: string;
  linkOnBrand: string;
  desk: string;
  dropVeil: string;
  menuToggleOff: string;
}

export const lightTheme: ColourSet = {
  win: '#FFFFFF',
  panel: '#F5F7F7',
  chat: '#F0F3F4',
  surface: '#FFFFFF',
  input: '#EDF1F1',
  text: '#1A2528',
  text2: '#5C6B6E',
  muted: '#9AA6A8',
  brand: '#0E5361',
  brandSubtle: '#EAF4F5',
  onBrand: '#F2F8F8',
  border: '#DDE4E5',
  online: '#2E9E6B',
  away: '#E8A33D',
  ok: '#2E9E6B',
  danger: '#D64545',
  sentBg: '#0E5361',
  sentText: '#F2F8F8',
  sentMeta: '#9CC7CB',
  recvBg: '#FFFFFF',
  recvBorder: '#DDE4E5',
  recvText: '#1A2528',
  recvMeta: '#9AA6A8',
  rowHover: '#EDF1F1',
  rowActive: '#EAF4F5',
  toolBg: '#FFFFFF',
  dateChip: '#DDE7E8',
  dateChipText: '#5C6B6E',
  readTick: '#6FF0FA',
  readTickOnSurface: '#116E77',
  link: '#116E77',
  linkOnBrand: '#9CE0E6',
  desk: '#DEE5E5',
  dropVeil: 'rgba(234,244,245,0.9)',
  menuToggleOff: '#DDE4E5',
};

export const darkTheme: ColourSet = {
  win: '#0F1719',
  panel: '#141E21',
  chat: '#0C1315',
  surface: '#1E2A2D',
  input: '#1A2528',
  text: '#ECF1F1',
  text2: '#A7B4B6',
  muted: '#6E7C7E',
  brand: '#178A93',
  brandSubtle: '#0E2E33',
  onBrand: '#EAF6F7',
  border: '#263335',
  online: '#4CBF8B',
  away: '#ECB258',
  ok: '#4CBF8B',
  danger: '#E36B6B',
  sentBg: '#116E77',
  sentText: '#EAF6F7',
  sentMeta: '#8FC6CB',
  recvBg: '#1E2A2D',
  recvBorder: 'transparent',
  recvText: '#ECF1F1',
  recvMeta: '#6E7C7E',
  rowHover: '#1A2528',
  rowActive: '#0E2E33',
  toolBg: '#263335',
  dateChip: '#1E2A2D',
  dateChipText: '#A7B4B6',
  readTick: '#9FF7FC',
  readTickOnSurface: '#9CE0E6',
  link: '#6BAAB0',
  linkOnBrand: '#9CE0E6',
  desk: '#0A1214',
  dropVeil: 'rgba(5,25,31,0.85)',
  // The dark menu's surface is the border colour's own; the switch's track needs its own contrast.
  menuToggleOff: 'rgba(255,255,255,0.22)',
};

/** The dark set of the login and settings windows. */
export const darkDialogTheme: ColourSet = { ...darkTheme, win: '#1E2A2D' };

/** Call windows, splash and reload screen: one dark set, no light variant. */
export const callTheme = {
  bgTop: '#05191F',
  bgBottom: '#0A3F4A',
  text: '#F2F8F8',
  dim: '#9CC7CB',
  ctrl: 'rgba(255,255,255,0.14)',
  ctrlIcon: '#F2F8F8',
  ctrlActive: '#F2F8F8',
  ctrlActiveIcon: '#0A3F4A',
  end: '#E5484D',
  accept: '#2E9E6B',
  win: '#0B2229',
  popover: '#0E2A33',
  border: 'rgba(255,255,255,0.12)',
  pipBorder: 'rgba(255,255,255,0.25)',
  reconnectingBg: '#E8A33D',
  reconnectingText: '#412402',
  qualityPoorText: '#EFBE6B',
  peerMuteBadgeBg: 'rgba(6,26,32,0.92)',
  peerMuteBadgeIcon: '#FF8F8A',
  shareBandBg: 'rgba(14,83,97,0.92)',
  shareBandText: '#FFFFFF',
  speaking: '#4CBF8B',
  keyBg: '#3D4852',
  keySelected: '#2F6F7E',
  failedText: '#F5B942',
} as const;

export const railColours = {
  bg: '#072A33',
  icon: '#6BAAB0',
  active: '#F2F8F8',
  activeBg: 'rgba(255,255,255,0.12)',
  logo: '#7FC4C9',
  avatarText: '#CFE4E6',
} as const;

export const highlightColours = { bg: '#E8A33D', onBg: '#412402' } as const;

/** The font list, as the page-wide rules give it (`--font-stack`). */
export const fontStack = 'var(--font-stack)';

export const scrimColour = 'rgba(7,42,51,0.5)';

/** The crash card of the standard windows, drawn the same in either theme. */
export const crashColours = {
  bg: palette.petrol[900],
  title: '#F2F8F8',
  text: palette.petrol[200],
  button: palette.petrol[500],
} as const;

/**
 * The colours every theme and window shares beyond the sets above: marks over a strong fill or a
 * picture, the media viewer's, the trunk's warning, the samples of the settings window, and the
 * channels of the colours a sheet lays over others at a strength of its own
 * (`rgba(var(--shadow-rgb), 0.2)`), since the engine has no colour mixing.
 */
export const sharedColours = {
  onStrong: '#FFFFFF',
  onStrongDim: '#FFFFFFCC',
  okOnDark: palette.green[400],
  dangerOnDark: '#FF8A8A',
  dangerOnBrand: '#FFB4B4',
  paper: '#FFFFFF',
  mediaBg: '#000000',
  mediaPlaceholder: '#555555',
  videoShade: '#0B2A30',
  warnBg: '#FFF4E0',
  warnText: '#7A4B00',
  waveRest: 'rgba(127,127,127,0.35)',
  waveRestOnBrand: 'rgba(255,255,255,0.4)',
  winCtlFg: '#6B7A7C',
  // The font size's sample bubble, in the light set's sent colours whatever the theme.
  sampleBg: lightTheme.sentBg,
  sampleText: lightTheme.sentText,
  // The cards that show each theme.
  lightPanel: lightTheme.panel,
  lightSurface: lightTheme.surface,
  darkWin: darkTheme.win,
  darkSurface: darkTheme.surface,
  shadowRgb: '7, 42, 51',
  deepRgb: '5, 25, 31',
  onlineRgb: '76, 191, 139',
  greyRgb: '127, 127, 127',
  blackRgb: '0, 0, 0',
  whiteRgb: '255, 255, 255',
} as const;

/**
 * The dot colour of a status: busy and dnd in danger; available, away and null in online;
 * an absent status and anything else in muted.
 */
export function presenceColour(t: ColourSet, status?: string | null): string {
  if (status === 'busy' || status === 'dnd') return t.danger;
  if (status === null || status === 'available' || status === 'away') return t.online;
  return t.muted;
}

export function isDnd(status?: string | null): boolean {
  return status === 'dnd';
}

export type ThemeVariant = 'app' | 'dialog';

export interface ThemeValue {
  t: ColourSet;
  dark: boolean;
  mode: ThemeMode;
  setMode: (mode: ThemeMode) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

const DARK_QUERY = '(prefers-color-scheme: dark)';

function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'system' || value === 'light' || value === 'dark';
}

function systemPrefersDark(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  return window.matchMedia(DARK_QUERY).matches;
}

/** Whether a mode is drawn dark, given the system's flag. */
export function resolveDark(mode: ThemeMode, systemDark: boolean): boolean {
  return mode === 'system' ? systemDark : mode === 'dark';
}

/** The colour set a provider uses. */
export function themeSet(dark: boolean, variant: ThemeVariant): ColourSet {
  if (!dark) return lightTheme;
  return variant === 'dialog' ? darkDialogTheme : darkTheme;
}

/** A custom property's name from a key: `rowHover` → `--row-hover`, with a prefix `bgTop` → `--call-bg-top`. */
function propertyName(key: string, prefix = ''): string {
  return `--${prefix}${key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
}

/** The custom property that carries a colour of the set: `text2` → `--text2`, `rowHover` → `--row-hover`. */
export function colourProperty(key: keyof ColourSet): string {
  return propertyName(key);
}

/**
 * Writes the colours that are the same in every theme as custom properties for the stylesheets:
 * the call set as `--call-*` (`--call-bg-top`), the rail as `--rail-*`, the highlight as
 * `--highlight-bg` and `--highlight-on-bg`, the crash card as `--crash-*`, the shared set by its
 * own names (`--on-strong`, `--shadow-rgb`) and `--scrim`. The call windows have no theme
 * provider, so every page writes these once at its start.
 */
export function applyFixedColours(root: HTMLElement): void {
  const sets: [string, Readonly<Record<string, string>>][] = [
    ['call-', callTheme],
    ['rail-', railColours],
    ['highlight-', highlightColours],
    ['crash-', crashColours],
    ['', sharedColours],
  ];
  for (const [prefix, set] of sets)
    for (const [key, value] of Object.entries(set)) root.style.setProperty(propertyName(key, prefix), value);
  root.style.setProperty('--scrim', scrimColour);
}

/**
 * The colour set as references to the custom properties on the page root, so a component can
 * style itself with the current theme without being handed the colours.
 */
export const colourVars: ColourSet = Object.fromEntries(
  (Object.keys(lightTheme) as (keyof ColourSet)[]).map((key) => [key, `var(${colourProperty(key)})`]),
) as Record<keyof ColourSet, string>;

/** The brand colour at 18 % over what lies beneath, a custom property of its own. */
export const brandWash = 'var(--brand-wash)';

/** Writes the custom properties and the theme mark that the page-wide rules read. */
export function applyRootColours(root: HTMLElement, t: ColourSet, dark: boolean): void {
  for (const key of Object.keys(t) as (keyof ColourSet)[]) root.style.setProperty(colourProperty(key), t[key]);
  root.style.setProperty('--scrollbar', dark ? '#2B383B' : '#C3CDCE');
  root.style.setProperty('--focus', t.brand);
  root.style.setProperty('--brand-wash', `${t.brand}2E`);
  root.dataset.theme = dark ? 'dark' : 'light';
}

function useSystemDark(): boolean {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => setDark(query.matches);
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return dark;
}

/** Provides the colours to its subtree and switches with the stored mode, the system and other windows. */
export function ThemeProvider(props: { children?: ReactNode; variant?: ThemeVariant }) {
  const variant = props.variant ?? 'app';
  const [mode, setModeState] = useState<ThemeMode>(() => readSettings().themeMode);
  const systemDark = useSystemDark();

  useEffect(() => {
    markKeyboardFocus();
    const subscription = listenPayload('theme:mode', (payload) => {
      if (isThemeMode(payload?.mode)) setModeState(payload.mode);
    });
    // A native restore that finishes after the first render may bring another stored mode.
    const stopRestore = onSettingsRestored((settings) => {
      if (isThemeMode(settings.themeMode)) setModeState(settings.themeMode);
    });
    return () => {
      safeUnlisten(subscription);
      stopRestore();
    };
  }, []);

  const dark = resolveDark(mode, systemDark);
  const t = themeSet(dark, variant);

  // Before paint, so nothing is drawn with the properties of the other theme or none at all.
  useLayoutEffect(() => {
    if (typeof document === 'undefined') return;
    applyRootColours(document.documentElement, t, dark);
  }, [t, dark]);

  const setMode = useCallback((next: ThemeMode) => {
    setModeState(next);
    patchSettings({ themeMode: next });
    emitAll('theme:mode', { mode: next });
  }, []);

  const value = useMemo<ThemeValue>(() => ({ t, dark, mode, setMode }), [t, dark, mode, setMode]);
  return <ThemeContext.Provider value={value}>{props.children}</ThemeContext.Provider>;
}

/** The theme of the nearest provider; a programming error outside one. */
export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme, ThemeProvider içinde kullanılmalı');
  return value;
}
