import { describe, expect, it } from 'vitest';
import {
  captureProfileFor,
  cpuLimitedCaps,
  decideIncomingInvite,
  escalationHelped,
  inviteAckOutcome,
  mungeRemoteSdp,
  relayEscalationTrigger,
  videoCapsFor,
  withBitrateHeadroom,
  type EscalationInput,
} from './callDecisions';

describe('incoming invitation', () => {
  const FRESH = 10_000;
  const OLD = 31_000;
  it.each([
    ['idle', false, false, Infinity, 'ring'],
    ['ended', false, false, FRESH, 'ring'],
    ['active', true, true, FRESH, 'ignore'],
    ['incoming', true, false, OLD, 'ignore'],
    ['active', false, true, OLD, 'busy-decline'],
    ['active', false, false, FRESH, 'busy-decline'],
    ['active', false, false, OLD, 'stale-clear'],
    ['connecting', false, false, Infinity, 'stale-clear'],
    ['connecting', false, true, Infinity, 'busy-decline'],
    ['outgoing', false, true, OLD, 'stale-clear'],
    ['outgoing', false, false, 30_000, 'busy-decline'],
    ['incoming', false, false, FRESH, 'busy-decline'],
    ['incoming', false, false, Infinity, 'stale-clear'],
  ] as const)('phase %s, same %s, media %s, signal age %s → %s', (phase, sameCall, mediaUp, signalAgeMs, want) => {
    expect(decideIncomingInvite({ phase, sameCall, mediaUp, signalAgeMs })).toBe(want);
  });
});

describe('the acknowledgement of call:invite', () => {
  it.each([
    [{ ok: true }, { kind: 'placed' }],
    [
      { ok: false, code: 'GLARE_LOST' },
      { kind: 'end', reason: 'ended', endedBy: 'server', glare: true },
    ],
    [
      { ok: false, code: 'BUSY' },
      { kind: 'end', reason: 'busy', endedBy: 'server' },
    ],
    [
      { ok: false, code: 'CALLEE_OFFLINE' },
      { kind: 'end', reason: 'no-answer', endedBy: 'server' },
    ],
    [
      { ok: false, code: 'OFFLINE' },
      { kind: 'end', reason: 'no-answer', endedBy: 'server' },
    ],
    [
      { ok: false, code: 'VALIDATION_FAILED' },
      { kind: 'end', reason: 'failed', endedBy: 'server' },
    ],
    [{ ok: false }, { kind: 'end', reason: 'failed', endedBy: 'server' }],
    [null, { kind: 'end', reason: 'failed', endedBy: 'server' }],
  ])('%j → %j', (ack, want) => {
    expect(inviteAckOutcome(ack)).toEqual(want);
  });
});

describe('video caps', () => {
  it.each([
    ['camera', 'good', 'direct', false, 1_121_000, null],
    ['camera', 'good', 'relay', false, 747_000, null],
    ['camera', 'fair', 'direct', false, 560_000, null],
    ['camera', 'poor', 'direct', false, 280_000, 15],
    ['camera', 'poor', 'direct', true, 1_121_000, 15],
    ['screen', 'fair', 'direct', false, 747_000, 10],
    ['screen', 'poor', 'relay', false, 373_000, 5],
    ['screen', 'good', 'direct', false, 1_869_000, 15],
    ['screen', 'good', 'relay', true, 1_121_000, 5],
  ] as const)('%s on a %s %s path (cpu %s) sends at most %d bps, %s fps', (source, cls, path, cpu, bps, fps) => {
    const cap = cpu ? cpuLimitedCaps(path, source) : videoCapsFor(cls, path, source);
    expect(withBitrateHeadroom(cap.maxBitrate)).toBe(bps);
    expect(cap.maxFramerate).toBe(fps);
  });

  it('a capped frame rate captures at 640 × 360, the full rate at 1280 × 720', () => {
    expect(captureProfileFor(15)).toEqual({ width: 640, height: 360, frameRate: { ideal: 15, max: 15 } });
    expect(captureProfileFor(null)).toEqual({ width: 1280, height: 720, frameRate: { ideal: 30 } });
  });
});

describe('relay escalation', () => {
  const base: EscalationInput = {
    path: 'direct',
    hasTurn: true,
    attempts: 0,
    lastAttemptAt: 0,
    now: 100_000,
    iceDisconnects: 0,
    rttWindow: [600, 620, 580, 610],
    baselineRtt: 100,
    highLossSince: null,
    bandwidthLimited: false,
  };
  it.each([
    [{}, 'rtt-sustained'],
    [{ hasTurn: false }, null],
    [{ path: 'relay' }, null],
    [{ attempts: 2 }, null],
    [{ attempts: 1, lastAttemptAt: 95_000 }, null],
    [{ iceDisconnects: 2 }, 'ice-disconnect'],
    [{ rttWindow: [300, 310, 320, 330], baselineRtt: 90 }, 'rtt-sustained'],
    [{ rttWindow: [300, 310, 320, 330], baselineRtt: 120 }, null],
    [{ rttWindow: [100, 100, 100], highLossSince: 85_000 }, 'loss-at-floor'],
    [{ rttWindow: [100], highLossSince: 85_000, bandwidthLimited: true }, null],
    [{ rttWindow: [100], highLossSince: 95_000 }, null],
  ] as Array<[Partial<EscalationInput>, string | null]>)('%j → %s', (patch, want) => {
    expect(relayEscalationTrigger({ ...base, ...patch })).toBe(want);
  });

  it('the relay helped when the RTT fell far enough; unchanged values on the relay did not help', () => {
    expect(escalationHelped({ rtt: 600, loss: 0 }, { rtt: 200, loss: 0 })).toBe(true);
    expect(escalationHelped({ rtt: 600, loss: 0 }, { rtt: 600, loss: 0 })).toBe(false);
    expect(escalationHelped({ rtt: 600, loss: 0.01 }, { rtt: 600, loss: 0.01 })).toBe(false);
    expect(escalationHelped({ rtt: 600, loss: 0.09 }, { rtt: 600, loss: 0.05 })).toBe(true);
    expect(escalationHelped({ rtt: 600, loss: 0.09 }, { rtt: 600, loss: 0.08 })).toBe(false);
    expect(escalationHelped({ rtt: 600, loss: 0.09 }, { rtt: null, loss: null })).toBe(true);
  });
});

describe('remote SDP', () => {
  const opus = ['v=0', 'm=audio 9 UDP/TLS/RTP/SAVPF 111 63', 'a=rtpmap:111 opus/48000/2'];
  it.each([
    ['no codecs to rewrite', 'v=0\nm=application 9 DTLS/SCTP 5000\n', 'v=0\nm=application 9 DTLS/SCTP 5000\n'],
    [
      'an Opus fmtp keeps its keys in place and gains the rest',
      [...opus, 'a=fmtp:111 minptime=10;useinbandfec=0'].join('\r\n'),
      [...opus, 'a=fmtp:111 minptime=10;useinbandfec=1;maxaveragebitrate=40000;stereo=0'].join('\r\n'),
    ],
    [
      'an Opus type without fmtp gains one after its rtpmap',
      [...opus, 'a=rtpmap:63 red/48000/2'].join('\n'),
      [...opus, 'a=fmtp:111 useinbandfec=1;maxaveragebitrate=40000;stereo=0', 'a=rtpmap:63 red/48000/2'].join('\n'),
    ],
    [
      'a video codec starts at 800 kbit/s, a bare key stays bare',
      ['m=video 9 UDP 96', 'a=rtpmap:96 VP8/90000', 'a=fmtp:96 flag'].join('\r\n'),
      ['m=video 9 UDP 96', 'a=rtpmap:96 VP8/90000', 'a=fmtp:96 flag;x-google-start-bitrate=800'].join('\r\n'),
    ],
    ['an empty SDP', '', ''],
  ])('%s', (_what, input, want) => {
    expect(mungeRemoteSdp(input)).toBe(want);
  });
});
