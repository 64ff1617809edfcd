import { afterEach, describe, expect, it, vi } from 'vitest';
import { getUserMediaLadder, MediaCaptureError, type CaptureDeps } from './capture';

const named = (name: string) => Object.assign(new Error(name), { name });
const stream = () => {
  const track = { stop: vi.fn() };
  return { getTracks: () => [track] } as unknown as MediaStream;
};

function deps(answers: Array<() => Promise<MediaStream>>, devices: Array<{ kind: string }> = [{ kind: 'audioinput' }]) {
  const calls: MediaStreamConstraints[] = [];
  const d: CaptureDeps = {
    getUserMedia: (c) => {
      calls.push(c);
      return answers[calls.length - 1]();
    },
    enumerateDevices: async () => devices,
  };
  return { d, calls };
}

afterEach(() => vi.useRealTimers());

// The ladder's failure; a capture that succeeds fails the test.
const failure = (p: Promise<MediaStream>) =>
  p.then(
    () => {
      throw new Error('captured');
    },
    (e: MediaCaptureError) => e,
  );

describe('capture ladder', () => {
  it('a stale stored microphone fails exactly and the default device captures', async () => {
    const s = stream();
    const { d, calls } = deps([() => Promise.reject(named('OverconstrainedError')), () => Promise.resolve(s)]);
    await expect(getUserMediaLadder('audio', 'gone-mic', d)).resolves.toBe(s);
    expect(calls.map((c) => (c.audio as MediaTrackConstraints).deviceId ?? null)).toEqual([
      { exact: 'gone-mic' },
      null,
    ]);
  });

  it.each(['NotAllowedError', 'SecurityError', 'PermissionDeniedError'])(
    'a denial (%s) tries one tier only and is not taken for a missing device',
    async (name) => {
      const { d, calls } = deps([() => Promise.reject(named(name))], []);
      const error = await failure(getUserMediaLadder('audio', 'mic-1', d));
      expect(calls).toHaveLength(1);
      expect(error).toBeInstanceOf(MediaCaptureError);
      expect([error.name, error.noDevice]).toEqual([name, false]);
    },
  );

  it('the base tier moves on only for a constraint error; a missing device is told apart by the listing', async () => {
    const { d, calls } = deps(
      [() => Promise.reject(named('OverconstrainedError')), () => Promise.reject(named('NotFoundError'))],
      [{ kind: 'audioinput' }],
    );
    const error = await failure(getUserMediaLadder('video', null, d));
    expect(calls.map((c) => c.video)).toEqual([expect.objectContaining({ width: { ideal: 1280 } }), true]);
    expect([error.name, error.noDevice]).toEqual(['NotFoundError', true]);
  });

  it('a tier that never settles ends the ladder at the budget; its late tracks are stopped', async () => {
    vi.useFakeTimers();
    let late: (s: MediaStream) => void = () => {};
    const s = stream();
    const { d } = deps([() => new Promise((r) => (late = r))]);
    const result = failure(getUserMediaLadder('audio', null, d));
    await vi.advanceTimersByTimeAsync(8_000);
    const error = await result;
    expect(error).toMatchObject({ timedOut: true, name: 'TimeoutError' });
    expect(error.message).toBe('getUserMedia 8000 ms bütçesinde sonuçlanmadı (basamak: base)');
    late(s);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.getTracks()[0].stop).toHaveBeenCalled();
  });
});
