import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { changeLanguage, i18n, initI18n } from '../i18n';
import { setBackend } from '../platform/native';
import { createTestBackend } from '../platform/testing/testBackend';
import { followWindowTitle } from './windowTitle';

describe('window titles', () => {
  beforeAll(() => initI18n());
  afterEach(() => changeLanguage('tr'));

  it.each([
    ['settings', 'Ayarlar — varnela', 'Settings — varnela'],
    ['call-compact', 'Arama — varnela', 'Call — varnela'],
    ['call-video', 'Görüntülü arama — varnela', 'Video call — varnela'],
    ['call-toast', 'Gelen arama — varnela', 'Incoming call — varnela'],
  ])('%s takes its title in the language shown, and again after a switch', async (label, turkish, english) => {
    await changeLanguage('tr');
    const backend = createTestBackend({ label });
    setBackend(backend);
    const stop = followWindowTitle(label);
    await changeLanguage('en');
    stop();
    expect(i18n.language).toBe('en');
    const titles = backend.callsTo('plugin:window|set_title').map((c) => c.args);
    expect(titles).toEqual([
      { label, value: turkish },
      { label, value: english },
    ]);
  });

  it('leaves the windows whose page writes no title of its own alone', () => {
    for (const label of ['main', 'login']) {
      const backend = createTestBackend({ label });
      setBackend(backend);
      followWindowTitle(label)();
      expect(backend.callsTo('plugin:window|set_title')).toEqual([]);
    }
  });
});
