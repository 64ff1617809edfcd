import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { idleCall, type CallState } from '../../../store';
import { MediaOwner } from '../media/callMedia';
import { FakeStream, FakeTrack } from '../testSupport';

// Just enough of a connection for the owner's bookkeeping.
const connections: Array<{ closed: boolean }> = [];
function fakeConnection() {
  const pc = {
    closed: false,
    addTransceiver: () => ({ sender: {} }),
    close: () => void (pc.closed = true),
    getStats: async () => new Map(),
  };
  connections.push(pc);
  return pc as unknown as RTCPeerConnection;
}

const telephone: CallState = { ...idleCall(), phase: 'active', callId: 'p1', pstn: true, offerer: true };
const consult = (parked: boolean): CallState => ({
  ...idleCall(),
  phase: 'outgoing',
  callId: 'c1',
  offerer: true,
  ...(parked ? { parkedCallId: 'p1' } : {}),
});

let owner: MediaOwner;
let track: FakeTrack;
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('MediaStream', FakeStream);
  connections.length = 0;
  owner = new MediaOwner({
    emit: () => {},
    createPeerConnection: fakeConnection,
    capture: async () => {
      const s = new FakeStream();
      track = new FakeTrack('audio');
      s.addTrack(track);
      return s as unknown as MediaStream;
    },
    getDisplayMedia: null,
    now: () => 0,
  });
});
afterEach(() => {
  owner.tearDown();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('parking a telephone connection', () => {
  it('keeps it open and silent during the consult call, takes it back after, and closes it when the parked call is gone', async () => {
    owner.follow(telephone);
    await vi.advanceTimersByTimeAsync(0);
    const pc = owner.pc;
    expect(pc).not.toBeNull();
    owner.follow(consult(true));
    expect([owner.pc, owner.parkedCallId, connections[0].closed, track.enabled]).toEqual([null, 'p1', false, false]);
    owner.follow({ ...telephone, held: true });
    expect([owner.pc, owner.callId, owner.parkedCallId, track.enabled]).toEqual([pc, 'p1', null, true]);

    owner.follow(consult(true));
    owner.follow(consult(false));
    expect([owner.parkedCallId, connections[0].closed, track.stopped]).toEqual([null, true, true]);
  });
});
