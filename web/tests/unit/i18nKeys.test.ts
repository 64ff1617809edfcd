import { describe, expect, it } from 'vitest';
import { compareTables } from '../../scripts/check-i18n-keys.mjs';
import tr from '../../i18n/locales/tr.json';
import en from '../../i18n/locales/en.json';
import fr from '../../i18n/locales/fr.json';
import ru from '../../i18n/locales/ru.json';

/* eslint-disable @typescript-eslint/no-explicit-any */
describe('text table check', () => {
  const tables = () => structuredClone({ tr, en, fr, ru }) as Record<string, Record<string, unknown>>;

  it('the shipped tables agree', () => {
    expect(compareTables(tables())).toEqual([]);
  });

  it.each([
    [
      'a key missing in one language',
      (t: Record<string, any>) => delete t.fr.common.loading,
      'fr lacks common:loading',
    ],
    [
      'an interpolation name that differs',
      (t: Record<string, any>) => (t.en.common.tray.openUnread = 'Open Varnela · {{sayi}}'),
      'en common:tray.openUnread: interpolation names {sayi} differ from tr {count}',
    ],
    [
      'a Russian plural without its few form',
      (t: Record<string, any>) => delete t.ru.notifications.newMessagesCount_few,
      'ru notifications:newMessagesCount: missing plural forms few',
    ],
    [
      'a Turkish-style plural with a Russian form',
      (t: Record<string, any>) => (t.en.notifications.newMessagesCount_many = 'x {{count}}'),
      'en notifications:newMessagesCount: unexpected plural forms many',
    ],
    ['markup in a text', (t: Record<string, any>) => (t.fr.common.ok = '<b>OK</b>'), 'fr common:ok: markup in text'],
  ])('finds %s', (_name, spoil, fault) => {
    const t = tables();
    spoil(t);
    expect(compareTables(t)).toContain(fault);
  });
});
