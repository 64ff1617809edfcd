import { describe, expect, it } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend } from '../platform/testing/testBackend';
import { downloadToFile, MAX_NATIVE_TRANSFERS, uploadToUrl } from './media';

const flush = () => new Promise((go) => setTimeout(go, 0));

describe('transfers', () => {
  it('runs three uploads at once and every download beside them', async () => {
    const finish: Array<() => void> = [];
    const backend = createTestBackend({
      label: 'main',
      handlers: {
        upload_to_url: () => new Promise((go) => finish.push(() => go(200))),
        download_to_file: () => new Promise((go) => finish.push(() => go('/d'))),
      },
    });
    setBackend(backend);
    const uploads = Array.from({ length: 5 }, (_, i) =>
      uploadToUrl(`u${i}`, 'https://files.store.test/x', 'PUT', {}, new Uint8Array(1)),
    );
    const downloads = Array.from({ length: 5 }, (_, i) => downloadToFile(`d${i}`, 'https://x.test/f', 'f', {}));
    for (let i = 0; i < 5; i++) await flush();
    expect(backend.callsTo('upload_to_url')).toHaveLength(MAX_NATIVE_TRANSFERS);
    expect(backend.callsTo('download_to_file')).toHaveLength(5);
    while (finish.length) {
      finish.shift()!();
      for (let i = 0; i < 3; i++) await flush();
    }
    expect(await Promise.all(uploads)).toEqual([200, 200, 200, 200, 200]);
    expect(await Promise.all(downloads)).toEqual(['/d', '/d', '/d', '/d', '/d']);
    expect(backend.callsTo('upload_to_url')).toHaveLength(5);
  });
});
