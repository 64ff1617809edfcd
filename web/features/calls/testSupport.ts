// A call module on fake collaborators for the liveness and report tests: every emit is recorded
// and answered by a replaceable function, windows do nothing, and the clock is the fake one;
// and the fake streams and tracks of the media owner's tests.
import { vi } from 'vitest';
import { setState } from '../../store';
import { callCmd } from './signal/callCommands';
import { configureCallSignal, resetCallSignalForTesting } from './signal/callSignal';
import { onCallEvent } from './signal/signalMessages';
import { resetLivenessForTesting } from './signal/liveness';

// The pieces of the feature that tests outside it drive directly.
export { onCallEvent } from './signal/signalMessages';
export { endCallAtSignOut } from './signal/liveness';

export type Sent = { event: string; payload: Record<string, unknown> };

export interface FakeCalls {
  sent: Sent[];
  /** What went to the other windows, the call object left out. */
  toWindows: Sent[];
  answer: (event: string, payload: Record<string, unknown>) => Promise<unknown>;
  events(name: string): Array<Record<string, unknown>>;
}

/** Resets the call module onto fake collaborators; call in beforeEach after vi.useFakeTimers(). */
export function fakeCallModule(): FakeCalls {
  resetLivenessForTesting();
  resetCallSignalForTesting();
  const fake: FakeCalls = {
    sent: [],
    toWindows: [],
    answer: async () => ({ ok: true }),
    events: (name) => fake.sent.filter((s) => s.event === name).map((s) => s.payload),
  };
  setState({ me: { userId: 'u-alice', name: 'Alice Aksoy' } as never, directory: [], confirm: null, toast: null });
  configureCallSignal({
    emit: (event, payload) => {
      fake.sent.push({ event, payload: payload as Record<string, unknown> });
      return fake.answer(event, payload as Record<string, unknown>) as never;
    },
    emitMedia: (payload) => void fake.sent.push({ event: 'call:media', payload: { ...payload } }),
    iceConfig: async () => ({ iceServers: [] }),
    mediaStatus: async () => 'granted',
    requestMedia: async () => true,
    openPrivacy: async () => null,
    reloadOwner: async () => {},
    broadcast: (event, payload) => {
      if (event !== 'call:state') fake.toWindows.push({ event, payload: payload as Record<string, unknown> });
    },
    show: async () => {},
    hide: async () => {},
    place: async () => {},
    ensureChat: async () => 'c-ab',
    hasPeerConnection: () => true,
    deviceId: () => 'dev-1',
    uuid: () => 'call-out',
  });
  return fake;
}

/** An invitation from Bob rings here. */
export function ringFromBob(callId = 'call-in', media: 'audio' | 'video' = 'audio'): void {
  onCallEvent('call:invite', { callId, convId: 'c-ab', media, fromUserId: 'u-bob', fromName: 'Bob' });
}

/** Bob's call rings and is answered here; it is connecting afterwards. */
export async function answerBob(callId = 'call-in', media: 'audio' | 'video' = 'audio'): Promise<void> {
  ringFromBob(callId, media);
  callCmd('accept');
  await vi.advanceTimersByTimeAsync(0);
}

// Just enough of a media stream and its tracks for the media owner's bookkeeping.
export class FakeTrack {
  enabled = true;
  stopped = false;
  contentHint = '';
  onended: (() => void) | null = null;
  constructor(
    public kind: 'audio' | 'video',
    public label: string = kind,
  ) {}
  stop() {
    this.stopped = true;
  }
  async applyConstraints() {}
}
export class FakeStream {
  tracks: FakeTrack[] = [];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }
  addTrack(t: FakeTrack) {
    if (!this.tracks.includes(t)) this.tracks.push(t);
  }
  removeTrack(t: FakeTrack) {
    this.tracks = this.tracks.filter((x) => x !== t);
  }
  getTracks() {
    return this.tracks;
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
}
