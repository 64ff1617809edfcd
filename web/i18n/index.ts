// Localisation: one text table in four languages, the active language and its switches.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { onSettingsRestored, readSettings } from '../platform/prefs';
// The tables come as their JSON text and are parsed when a language is first read: a page shows
// one language (with those it falls back to), and every page would otherwise build the objects of
// all four at its start and keep them for its life.
import tr from './locales/tr.json?raw';
import en from './locales/en.json?raw';
import fr from './locales/fr.json?raw';
import ru from './locales/ru.json?raw';

export type Language = 'tr' | 'en' | 'fr' | 'ru';

export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'] as const;
export const LANGUAGES: readonly Language[] = ['tr', 'en', 'fr', 'ru'];

type TextTree = { [key: string]: string | TextTree };

/**
 * Gives every plural key the categories the platform's rules can pick for the language, copying the
 * `_other` text where the table has no form of its own (French picks "many" for 1 000 000, which
 * would otherwise fall through to English).
 */
export function fillPluralCategories(tree: TextTree, language: string): TextTree {
  // The rules are built once per language: building them costs more than filling a table.
  return fillCategories(tree, new Intl.PluralRules(language).resolvedOptions().pluralCategories);
}

function fillCategories(tree: TextTree, categories: readonly string[]): TextTree {
  const filled: TextTree = {};
  for (const [key, value] of Object.entries(tree)) {
    filled[key] = typeof value === 'string' ? value : fillCategories(value, categories);
  }
  for (const [key, value] of Object.entries(tree)) {
    if (typeof value !== 'string' || !key.endsWith('_other')) continue;
    const base = key.slice(0, -'_other'.length);
    for (const category of categories) {
      if (!(`${base}_${category}` in filled)) filled[`${base}_${category}`] = value;
    }
  }
  return filled;
}

const TABLES: Record<Language, string> = { tr, en, fr, ru };
const filledTables = new Map<string, TextTree>();

/** A language's text table with its plural categories filled, made on first use. */
function textsOf(language: string): TextTree | null {
  const known = filledTables.get(language);
  if (known) return known;
  const text = (TABLES as Record<string, string | undefined>)[language];
  if (!text) return null;
  const filled = fillPluralCategories(JSON.parse(text) as TextTree, language);
  filledTables.set(language, filled);
  return filled;
}

// The library reads a language's tables when it first needs them (the language shown and those it
// falls back to), so a window shown in Turkish never fills the other three. The answer comes at
// once, so a language is usable as soon as it is chosen.
const tablesOnFirstUse = {
  type: 'backend' as const,
  init() {},
  read(language: string, namespace: string, done: (error: unknown, data: unknown) => void) {
    const namespaces = textsOf(language);
    const table = namespaces?.[namespace];
    if (table === undefined || typeof table === 'string') done(null, {});
    else done(null, table);
  },
};

export const FALLBACK_CHAINS = {
  fr: ['en', 'tr'],
  ru: ['en', 'tr'],
  default: ['tr'],
};

export const i18n = i18next;

// Reporting of missing keys stays off; switch it on while hunting for a missing text.
const REPORT_MISSING_KEYS = false;

function systemLanguage(): string {
  if (typeof navigator === 'undefined') return '';
  return (navigator.language ?? '').trim();
}

function startsWithLanguage(text: string, code: string): boolean {
  return new RegExp(`^${code}(?:\\b|[-_])`, 'i').test(text);
}

/** The language a choice stands for: an explicit language as is, anything else from the system. */
export function resolveLanguage(choice: unknown, system: string = systemLanguage()): Language {
  if (choice === 'tr' || choice === 'en' || choice === 'fr' || choice === 'ru') return choice;
  const trimmed = (system ?? '').trim();
  for (const code of ['tr', 'fr', 'ru'] as const) {
    if (startsWithLanguage(trimmed, code)) return code;
  }
  return 'en';
}

/** The language for the device record: the stored choice, resolved. */
export function deviceLocale(): Language {
  return resolveLanguage(readSettings().language);
}

function followLanguageOnPage(language: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('lang', language);
}

let started: Promise<void> | null = null;

/** Starts the library once per page with the stored choice; later calls share the first start. */
export function initI18n(): Promise<void> {
  if (started) return started;
  const language = resolveLanguage(readSettings().language);
  i18next.on('languageChanged', followLanguageOnPage);
  started = i18next
    .use(tablesOnFirstUse)
    .use(initReactI18next)
    .init({
      lng: language,
      fallbackLng: FALLBACK_CHAINS,
      ns: [...NAMESPACES],
      defaultNS: 'common',
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
      saveMissing: REPORT_MISSING_KEYS,
      missingKeyHandler: (languages, namespace, key) => {
        console.warn(`[i18n] eksik anahtar: ${namespace}:${key} (${[languages].flat().join(', ')})`);
      },
    })
    .then(() => {
      followLanguageOnPage(i18next.language);
    });
  // A native restore that lands after the start may carry another language choice.
  onSettingsRestored(() => {
    void changeLanguage();
  });
  return started;
}

/** Switches this window to the choice (the stored one when none is given) when it differs. */
export async function changeLanguage(choice?: unknown): Promise<void> {
  const wanted = resolveLanguage(choice === undefined ? readSettings().language : choice);
  if (i18next.language === wanted) return;
  await i18next.changeLanguage(wanted);
}

// The translator a list hands to its rows.
export { ChatTexts, useChatTexts } from './rowTexts';
