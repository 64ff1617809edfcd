// The settings window's reads that can be on their way twice at once: the devices list and the two
// cache figures. Only the latest read's answer lands.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { createTestBackend, type TestBackend } from '../../platform/testing/testBackend';
import { api } from '../../session';
import { flush } from '../../conversations/testSupport';
import { DevicesSection } from './DevicesSection';
import { MSG_CLEAR_WAIT_MS, StorageSection } from './StorageSection';

interface Held<T> {
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function holder<T>() {
  const held: Array<Held<T>> = [];
  const next = () =>
    new Promise<T>((resolve, reject) => {
      held.push({ resolve, reject });
    });
  return { held, next };
}

const device = (id: string) => ({ deviceId: id, deviceName: `Cihaz ${id}`, platform: 'windows' });
const listed = () => screen.getByTestId('devices').textContent ?? '';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the devices list read twice at once', () => {
  it.each([
    ['an older list', (h: Held<{ items: unknown[] }>) => h.resolve({ items: [device('a'), device('c')] })],
    ['an older failure', (h: Held<{ items: unknown[] }>) => h.reject(new Error('down'))],
  ])('leaves the latest list when %s answers after it', async (_, answerOlder) => {
    const reads = holder<{ items: unknown[] }>();
    vi.spyOn(api, 'myDevices').mockImplementation(reads.next as never);
    vi.spyOn(api, 'revokeMyDevice').mockResolvedValue(undefined as never);
    render(<DevicesSection />);
    await act(flush);
    await act(async () => reads.held[0].resolve({ items: [device('a'), device('b'), device('c')] }));
    // Two sign-outs one after the other: each success reads the list again.
    const revoke = async (index: number) => {
      fireEvent.click(screen.getAllByText('Oturumu kapat')[index]);
      fireEvent.click(screen.getByText('Evet, kapat'));
      await act(flush);
    };
    await revoke(1);
    await revoke(2);
    expect(reads.held).toHaveLength(3);
    await act(async () => reads.held[2].resolve({ items: [device('a')] }));
    await act(async () => answerOlder(reads.held[1]));
    await act(flush);
    expect(listed()).toContain('Cihaz a');
    expect(listed()).not.toContain('Cihaz c');
    expect(screen.queryByTestId('devices-error')).toBeNull();
  });
});

describe('the cache figures read twice at once', () => {
  let backend: TestBackend;
  beforeEach(() => {
    backend = createTestBackend({ label: 'settings' });
    setBackend(backend);
  });

  it('shows the figures of the read after the clearing, not the earlier one answered late', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const msg = holder<unknown>();
    const media = holder<unknown>();
    backend.handle('msgdb_stats', msg.next);
    backend.handle('media_cache_stats', media.next);
    render(<StorageSection />);
    await act(flush);
    // The clearing's re-read starts while the figures of the section's opening are on their way.
    fireEvent.click(screen.getAllByText('Temizle')[0]);
    await act(async () => {
      vi.advanceTimersByTime(MSG_CLEAR_WAIT_MS);
      await flush();
    });
    expect(msg.held).toHaveLength(2);
    expect(media.held).toHaveLength(2);
    await act(async () => {
      msg.held[1].resolve({ dbBytes: 2048, messages: 0 });
      media.held[1].resolve({ bytes: 0, files: 0 });
      await flush();
    });
    await act(async () => {
      msg.held[0].resolve({ dbBytes: 5 * 1048576, messages: 900 });
      media.held[0].reject('media cache gone');
      await flush();
    });
    expect(screen.getByTestId('storage-msg-stats').textContent).toBe('2 KB · 0 mesaj');
    expect(screen.getByTestId('storage-media-stats').textContent).toBe('0 B · 0 dosya');
  });
});
