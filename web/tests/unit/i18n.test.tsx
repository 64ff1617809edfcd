import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { useTranslation } from 'react-i18next';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { restoreSettingsFromNative, writeSettings, readSettings } from '../../platform/prefs';
import { changeLanguage, deviceLocale, i18n, initI18n, resolveLanguage } from '../../i18n';

beforeAll(async () => {
  localStorage.clear();
  setBackend(createTestBackend({ label: 'main', handlers: { settings_set: () => null } }));
  writeSettings({ ...readSettings(), language: 'tr' });
  await initI18n();
});

beforeEach(async () => {
  await changeLanguage('tr');
});

// First in the file: the later tests switch through every language.
describe('tables on first use', () => {
  it('a window shown in Turkish holds only the Turkish tables; another language joins when chosen', async () => {
    expect(i18n.hasResourceBundle('tr', 'common')).toBe(true);
    expect(['en', 'fr', 'ru'].filter((lang) => i18n.hasResourceBundle(lang, 'common'))).toEqual([]);
    await changeLanguage('ru');
    expect(i18n.t('common:deviceName')).toBe('Varnela для компьютера');
    expect(i18n.hasResourceBundle('en', 'common')).toBe(true);
  });
});

describe('language resolution', () => {
  it.each([
    ['tr', 'de-DE', 'tr'],
    ['en', 'tr-TR', 'en'],
    ['fr', '', 'fr'],
    ['ru', 'en', 'ru'],
    ['system', 'tr-TR', 'tr'],
    ['system', 'tr', 'tr'],
    ['system', 'TR_tr', 'tr'],
    ['system', '  tr-TR  ', 'tr'],
    ['system', 'fr-CA', 'fr'],
    ['system', 'ru', 'ru'],
    ['system', 'RU-ru', 'ru'],
    ['system', 'de-DE', 'en'],
    ['system', 'pt-BR', 'en'],
    ['system', '', 'en'],
    ['system', 'tre', 'en'],
    ['system', 'fry', 'en'],
    ['de', 'fr-FR', 'fr'],
    [undefined, 'ru-RU', 'ru'],
  ])('choice %j with system language %j gives %s', (choice, system, expected) => {
    expect(resolveLanguage(choice, system)).toBe(expected);
  });

  it('deviceLocale resolves the stored choice', () => {
    writeSettings({ ...readSettings(), language: 'fr' });
    expect(deviceLocale()).toBe('fr');
    writeSettings({ ...readSettings(), language: 'tr' });
  });
});

describe('lookups', () => {
  it('follows the page root lang attribute', async () => {
    expect(document.documentElement.lang).toBe('tr');
    await changeLanguage('ru');
    expect(document.documentElement.lang).toBe('ru');
  });

  it('a second start does nothing', async () => {
    const before = i18n.language;
    await initI18n();
    expect(i18n.language).toBe(before);
  });

  it.each([
    ['ru', 1, '1 новое сообщение'],
    ['ru', 3, '3 новых сообщения'],
    ['ru', 5, '5 новых сообщений'],
    ['ru', 21, '21 новое сообщение'],
    ['ru', 12, '12 новых сообщений'],
    ['en', 1, '1 new message'],
    ['en', 2, '2 new messages'],
    ['tr', 1, '1 yeni mesaj'],
    ['tr', 2, '2 yeni mesaj'],
    ['fr', 1, '1 nouveau message'],
    ['fr', 2, '2 nouveaux messages'],
    ['fr', 1_000_000, '1000000 nouveaux messages'],
    ['ru', 1.5, '1.5 нового сообщения'],
  ])('%s newMessagesCount with %d', async (lang, count, expected) => {
    await changeLanguage(lang);
    expect(i18n.t('notifications:newMessagesCount', { count })).toBe(expected);
  });

  it('tray.openUnread names the product with its suffix', () => {
    expect(i18n.t('common:tray.openUnread', { count: 12 })).toBe("Varnela'yı aç · 12");
  });

  it('the latest-version clause keeps its blanks so that it joins the two sentences', () => {
    const clause = i18n.t('common:system.forced.latestClause', { surum: '1.7.0' });
    expect(clause).toBe(' Güncel sürüm v1.7.0 — ');
    expect(i18n.t('common:system.forced.requiredBody', { mevcut: '1.5.0', devam: clause })).toBe(
      'Kullandığınız sürüm (v1.5.0) artık desteklenmiyor. Güncel sürüm v1.7.0 — BT yöneticinizden yeni sürümü edinip yeniden kurun.',
    );
  });

  it.each(['tr', 'en', 'fr', 'ru'])('a key present only in Turkish shows the Turkish text in %s', async (lang) => {
    i18n.addResource('tr', 'common', 'probe.onlyTurkish', 'Yalnız Türkçe');
    await changeLanguage(lang);
    expect(i18n.t('common:probe.onlyTurkish')).toBe('Yalnız Türkçe');
  });

  it('French falls back to English before Turkish', async () => {
    i18n.addResource('tr', 'common', 'probe.chain', 'türkçe');
    i18n.addResource('en', 'common', 'probe.chain', 'english');
    await changeLanguage('fr');
    expect(i18n.t('common:probe.chain')).toBe('english');
  });

  it('a key without any text yields the key itself', () => {
    expect(i18n.t('common:no.such.key')).toBe('no.such.key');
  });

  it('the device name per language', async () => {
    const names: Record<string, string> = {};
    for (const lang of ['tr', 'en', 'fr', 'ru']) {
      await changeLanguage(lang);
      names[lang] = i18n.t('common:deviceName');
    }
    expect(names).toEqual({
      tr: 'Varnela Masaüstü',
      en: 'Varnela Desktop',
      fr: 'Varnela Bureau',
      ru: 'Varnela для компьютера',
    });
  });

  it('an inserted value reaches the page only as text', () => {
    function Toast() {
      const { t } = useTranslation('common');
      return <div data-testid="toast">{t('download.doneToast', { dosya: '<img src=x onerror=alert(1)>.pdf' })}</div>;
    }
    const { getByTestId } = render(<Toast />);
    const el = getByTestId('toast');
    expect(el.querySelector('img')).toBeNull();
    expect(el.textContent).toBe('«<img src=x onerror=alert(1)>.pdf» indirildi');
  });
});

describe('switching', () => {
  it('changeLanguage without a choice reads the stored preference', async () => {
    writeSettings({ ...readSettings(), language: 'en' });
    await changeLanguage();
    expect(i18n.language).toBe('en');
    writeSettings({ ...readSettings(), language: 'tr' });
  });

  it('a late native restore switches to the restored language', async () => {
    setBackend(
      createTestBackend({
        label: 'main',
        handlers: { settings_get: () => JSON.stringify({ settings: { language: 'ru' } }), settings_set: () => null },
      }),
    );
    await restoreSettingsFromNative();
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.language).toBe('ru');
    writeSettings({ ...readSettings(), language: 'tr' });
  });
});
