import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { MAX_REPORT_BYTES } from '../../../realtime';
import { callCmd } from './callCommands';
import { onCallEvent } from './signalMessages';
import { onMediaError, onMediaLink } from './callTransitions';
import { observeCalls } from './callSignal';
import { startCall } from './callPlacing';
import {
  REPORT_DELAY_MS,
  buildCallReport,
  callReportDraftForTesting,
  configureCallReport,
  followCallForReport,
  noteCallEmit,
  noteMediaReport,
  noteReportLink,
  noteReportMediaError,
  noteRtcReceived,
  resetCallReportForTesting,
  type CallReportDraft,
} from './report';
import { answerBob, fakeCallModule, ringFromBob, type FakeCalls } from '../testSupport';

let fake: FakeCalls;
let reports: Array<Record<string, unknown>>;
let unobserve: () => void;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  fake = fakeCallModule();
  resetCallReportForTesting();
  reports = [];
  configureCallReport({
    emit: async (event, payload) => void (event === 'call:report' && reports.push(payload as never)),
    deviceId: () => 'dev-1',
    appVersion: () => '1.5.0',
    platform: () => 'linux',
  });
  unobserve = observeCalls({ broadcast: followCallForReport });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  unobserve();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// What the owner and main do with a link and a torn-down connection, as the wiring does.
const link = (callId: string, l: 'good' | 'reconnecting') => {
  noteReportLink(callId, l);
  onMediaLink(callId, l);
};

describe('the report of a call', () => {
  it('a caller reports its set-up times, the sections of its connection and how it ended', async () => {
    fake.answer = async (event, payload) => {
      noteCallEmit(event, payload);
      return { ok: true };
    };
    await startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');
    vi.advanceTimersByTime(100);
    onCallEvent('call:accept', { callId: 'call-out', userId: 'u-bob' });
    vi.advanceTimersByTime(100);
    noteCallEmit('rtc:offer', { callId: 'call-out' });
    vi.advanceTimersByTime(100);
    noteRtcReceived('answer', { callId: 'call-out' });
    vi.advanceTimersByTime(100);
    link('call-out', 'good');
    callCmd('end');
    noteMediaReport({
      callId: 'call-out',
      ice: { gathered: { host: 2, srflx: 0, relay: 0 } },
      quality: { rttMsP50: 3 },
    });
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS - 1);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports).toEqual([
      {
        callId: 'call-out',
        role: 'caller',
        platform: 'desktop',
        appVersion: '1.5.0+linux',
        socketCoreVersion: '1.11.0',
        endedReason: 'ended',
        endedBy: 'local',
        deviceId: 'dev-1',
        setup: {
          inviteAtMs: 1_000_000,
          acceptAtMs: 1_000_100,
          firstOfferAtMs: 1_000_200,
          firstAnswerAtMs: 1_000_300,
          iceConnectedAtMs: 1_000_400,
          mediaEstablished: true,
        },
        gum: { audio: 'ok', video: 'n/a' },
        ice: { gathered: { host: 2, srflx: 0, relay: 0 } },
        quality: { rttMsP50: 3 },
        clientEndedAtMs: 1_000_400,
      },
    ]);
  });

  it('a callee whose microphone was denied reports it, with no video attempted on an audio call', async () => {
    await answerBob();
    const denial = {
      callId: 'call-in',
      kind: 'mic' as const,
      denied: true,
      errName: 'NotAllowedError',
      noDevice: false,
    };
    noteReportMediaError(denial);
    onMediaError(denial);
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS);
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({
      role: 'callee',
      endedReason: 'failed',
      endedBy: 'watchdog',
      setup: { inviteAtMs: 1_000_000, acceptAtMs: 1_000_000, mediaEstablished: false },
      gum: { audio: 'denied', video: 'n/a', errName: 'NotAllowedError' },
    });
  });

  it('a call refused with GLARE_LOST reports glare, ended by the server', async () => {
    fake.answer = async (event) => (event === 'call:invite' ? { ok: false, code: 'GLARE_LOST' } : { ok: true });
    await startCall({ userId: 'u-bob' }, 'video');
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS);
    expect(reports.map((r) => [r.endedReason, r.endedBy, (r.gum as { video: string }).video])).toEqual([
      ['glare', 'server', 'ok'],
    ]);
  });

  it('a new ring within the delay keeps the ended call’s report, which still takes its late sections', async () => {
    await answerBob('call-1');
    link('call-1', 'good');
    callCmd('end');
    vi.advanceTimersByTime(300);
    ringFromBob('call-2');
    expect(callReportDraftForTesting()?.callId).toBe('call-2');
    noteMediaReport({ callId: 'call-1', ice: { restarts: 1 }, screen: { sessions: 1 } });
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS);
    expect(reports.map((r) => [r.callId, r.ice, r.screen])).toEqual([['call-1', { restarts: 1 }, { sessions: 1 }]]);
    expect(callReportDraftForTesting()).toMatchObject({ callId: 'call-2', role: 'callee' });
  });

  it('an upgrade to video marks video as attempted; a call declined while ringing sends nothing', async () => {
    await answerBob('call-1');
    link('call-1', 'good');
    onCallEvent('call:upgrade', { callId: 'call-1', phase: 'confirmed', fromUserId: 'u-alice' });
    callCmd('end');
    ringFromBob('call-2');
    callCmd('decline');
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS * 2);
    expect(reports.map((r) => [r.callId, (r.gum as { video: string }).video])).toEqual([['call-1', 'ok']]);
  });
});

describe('fitting the size cap', () => {
  const pad = (bytes: number) => ({ pad: 'x'.repeat(bytes) });
  const draft = (over: Partial<CallReportDraft>): CallReportDraft => ({
    callId: 'call-1',
    role: 'caller',
    videoAttempted: false,
    mediaEstablished: true,
    inviteAtMs: 1,
    ...over,
  });
  const fitted = (d: CallReportDraft) => {
    const report = buildCallReport({ draft: d, reason: 'ended', endedBy: 'local', endedAtMs: 2 });
    return { report, bytes: new TextEncoder().encode(JSON.stringify(report)).length };
  };
  const sectionsOf = (r: Record<string, unknown>) =>
    ['setup', 'gum', 'ice', 'quality', 'screen'].filter((k) => r[k] !== undefined);

  it.each<[string, Partial<CallReportDraft>, string[]]>([
    [
      'a small report keeps every section',
      { ice: pad(10), quality: pad(10), screen: pad(10) },
      ['setup', 'gum', 'ice', 'quality', 'screen'],
    ],
    [
      'a 9,000-byte report whose screen takes 1,000 loses only the screen',
      { ice: pad(3_750), quality: pad(3_930), screen: pad(1_000) },
      ['setup', 'gum', 'ice', 'quality'],
    ],
    [
      'an oversized quality goes after the screen',
      { ice: pad(10), quality: pad(9_000), screen: pad(10) },
      ['setup', 'gum', 'ice'],
    ],
    [
      'a huge capture error name takes everything but the set-up',
      { ice: pad(10), gumErrName: 'é'.repeat(5_000) },
      ['setup'],
    ],
  ])('%s', (_name, over, kept) => {
    const { report, bytes } = fitted(draft(over));
    expect(sectionsOf(report)).toEqual(kept);
    expect(bytes).toBeLessThanOrEqual(MAX_REPORT_BYTES);
  });

  it('the 9,000-byte report was over the cap only by its screen, which takes about 1,000 bytes', () => {
    const screen = pad(1_000);
    const { report, bytes } = fitted(draft({ ice: pad(3_750), quality: pad(3_930), screen }));
    const whole = bytes + `,"screen":${JSON.stringify(screen)}`.length;
    expect([Math.round(whole / 100) * 100, report.quality, report.ice]).toEqual([9_000, pad(3_930), pad(3_750)]);
  });
});
