import { describe, expect, it } from 'vitest';
import { CallStatsCollector, MAX_COLLECTED_VALUES, p50, p95, readCollectorStats } from './statsCollector';

describe('percentiles', () => {
  it.each([
    [[], null, null],
    [[7], 7, 7],
    [[3, 1], 1, 3],
    [[4, 1, 3, 2], 2, 4],
    [[5, 1, 4, 2, 3], 3, 5],
    [Array.from({ length: 21 }, (_, i) => 20 - i), 10, 19],
  ])('%j: lower median %s, P95 %s', (values, median, high) => {
    expect([p50(values), p95(values)]).toEqual([median, high]);
  });
});

const sample = (c: CallStatsCollector, rows: Array<[number | null, number | null, number | null]>) =>
  rows.forEach(([rtt, jitter, loss]) => c.noteSample(rtt, jitter, loss));

describe('the quality section', () => {
  it.each([
    ['losses of 0.04 and 0.06 % round to one decimal', [0.04, 0.06], { lossPctP50: 0, lossPctMax: 0.1 }],
    ['losses above 100 % are clamped', [150, 150], { lossPctP50: 100, lossPctMax: 100 }],
    ['a loss of 2.25 % rounds up', [2.25], { lossPctP50: 2.3, lossPctMax: 2.3 }],
  ])('%s', (_name, losses, expected) => {
    const c = new CallStatsCollector(0);
    sample(
      c,
      losses.map((l) => [null, null, l]),
    );
    expect(c.finalize(1).quality).toEqual(expected);
  });

  it('RTT and jitter are rounded medians; the time spent poor and reconnecting is summed up to the end', () => {
    const c = new CallStatsCollector(1_000);
    sample(c, [
      [100.4, 10.6, 0],
      [250.6, 12.2, 1],
      [90.2, NaN, Infinity],
    ]);
    c.noteLink('poor', 2_000);
    c.noteLink('poor', 2_500);
    c.noteLink('reconnecting', 5_000);
    c.noteLink('good', 6_500);
    c.noteLink('poor', 9_000);
    expect(c.finalize(10_000).quality).toEqual({
      rttMsP50: 100,
      rttMsMax: 251,
      jitterMsP50: 11,
      lossPctP50: 0,
      lossPctMax: 1,
      reconnectingTotalMs: 1_500,
      linkPoorTotalMs: 4_000,
    });
  });

  it('perceptual values from the latest counters, the bitrate and transmit-loss lists', () => {
    const c = new CallStatsCollector(0);
    sample(c, [[50, 5, 0]]);
    c.notePerceptual({ concealedSamples: 1, totalSamplesDuration: 1, targetBitrate: 300_000, txLoss: 1.04 });
    c.notePerceptual({
      concealedSamples: 9_600,
      silentConcealedSamples: 2_400,
      concealmentEvents: 10,
      totalSamplesDuration: 10,
      jitterBufferTargetDelay: 6,
      jitterBufferEmittedCount: 100,
      freezeCount: 2.4,
      freezeTotalMs: 812.6,
      pliCount: 3,
      audioRedActive: true,
      targetBitrate: 900_000,
      txLoss: 120,
    });
    expect(c.finalize(1).quality).toEqual({
      rttMsP50: 50,
      rttMsMax: 50,
      jitterMsP50: 5,
      lossPctP50: 0,
      lossPctMax: 0,
      concealedPct: 1.5,
      concealmentEvents: 10,
      concealBurstAvgMs: 20,
      freezeCount: 2,
      freezeTotalMs: 813,
      pliCount: 3,
      jbTargetMsAvg: 60,
      targetKbpsP50: 300,
      targetKbpsP95: 900,
      txLossPctP50: 1,
      txLossPctMax: 100,
      audioRedActive: true,
    });
  });

  it('a collector that never saw a sample gives only the ice section', () => {
    const c = new CallStatsCollector(0);
    c.noteGathered('host');
    c.noteGathered('srflx');
    c.noteGathered('prflx');
    c.noteGathered('relay');
    c.noteRestart();
    c.noteDisconnect();
    expect(c.finalize(5)).toEqual({
      ice: { gathered: { host: 1, srflx: 1, relay: 1 }, restarts: 1, disconnects: 1, failures: 0 },
    });
  });

  it('value lists stop at 4,096 entries while the maxima still follow', () => {
    const c = new CallStatsCollector(0);
    for (let i = 0; i < MAX_COLLECTED_VALUES + 10; i++) c.noteSample(i < MAX_COLLECTED_VALUES ? 10 : 900, 1, 0);
    expect([c.rtts.length, c.jitters.length, c.rttMax]).toEqual([MAX_COLLECTED_VALUES, MAX_COLLECTED_VALUES, 900]);
    expect(c.finalize(1).quality).toMatchObject({ rttMsP50: 10, rttMsMax: 900 });
  });
});

describe('the screen section', () => {
  it('a share still running at the end counts as one session ended by the call, with its growth', () => {
    const c = new CallStatsCollector(0);
    c.noteScreenStart(1_000);
    c.noteScreenSample({ targetBitrate: 1_000_000, qlBandwidthMs: 100, hugeFramesSent: 2, pliCount: 1 });
    c.noteScreenSample({ targetBitrate: 2_000_000, qlBandwidthMs: 350, qlCpuMs: 40, hugeFramesSent: 1, pliCount: 4 });
    expect(c.finalize(61_000).screen).toEqual({
      sessions: 1,
      totalMs: 60_000,
      avgTargetBitrate: 1_500,
      maxTargetBitrate: 2_000,
      qlBandwidthMs: 250,
      pliCount: 3,
      endReason: 'call-ended',
    });
  });

  it('two shares add up; samples and stops outside a share are ignored', () => {
    const c = new CallStatsCollector(0);
    c.noteScreenSample({ targetBitrate: 5_000_000 });
    c.noteScreenStop(10, 'user');
    c.noteScreenStart(1_000);
    c.noteScreenStop(3_000, 'user');
    c.noteScreenStart(5_000);
    c.noteScreenStart(6_000);
    c.noteScreenStop(9_000, 'track-ended');
    expect(c.finalize(10_000).screen).toEqual({ sessions: 2, totalMs: 6_000, endReason: 'track-ended' });
  });
});

describe('reading the statistics', () => {
  const stats = (rows: Array<Record<string, unknown>>) => ({
    forEach: (fn: (s: never) => void) => rows.forEach(fn as never),
  });

  it('takes the selected pair of known types and the counters the browser reports', () => {
    const reading = readCollectorStats(
      stats([
        { type: 'candidate-pair', id: 'p', nominated: true, localCandidateId: 'l', remoteCandidateId: 'r' },
        { type: 'local-candidate', id: 'l', candidateType: 'relay', protocol: 'UDP' },
        { type: 'remote-candidate', id: 'r', candidateType: 'prflx' },
        {
          type: 'outbound-rtp',
          kind: 'video',
          targetBitrate: 800_000,
          pliCount: 2,
          nackCount: 5,
          hugeFramesSent: 1,
          qualityLimitationDurations: { bandwidth: 1.5, cpu: 0.25 },
        },
        { type: 'outbound-rtp', kind: 'audio', codecId: 'c' },
        { type: 'codec', id: 'c', mimeType: 'audio/red' },
        { type: 'inbound-rtp', kind: 'video', freezeCount: 1, totalFreezesDuration: 0.5 },
        { type: 'inbound-rtp', kind: 'audio', concealedSamples: 480, totalSamplesDuration: 2 },
      ]),
    );
    expect(reading.pair).toEqual({ local: 'relay', remote: 'prflx', protocol: 'udp' });
    expect(reading.perceptual).toEqual({
      pliCount: 2,
      nackCount: 5,
      freezeCount: 1,
      freezeTotalMs: 500,
      concealedSamples: 480,
      totalSamplesDuration: 2,
      qlBandwidthMs: 1_500,
      qlCpuMs: 250,
      targetBitrate: 800_000,
      audioRedActive: true,
    });
    expect(reading.screen).toEqual({
      targetBitrate: 800_000,
      qlBandwidthMs: 1_500,
      qlCpuMs: 250,
      hugeFramesSent: 1,
      pliCount: 2,
    });
  });

  it('a pair over an unknown protocol or candidate type is not taken', () => {
    const reading = readCollectorStats(
      stats([
        { type: 'candidate-pair', id: 'p', selected: true, localCandidateId: 'l', remoteCandidateId: 'r' },
        { type: 'local-candidate', id: 'l', candidateType: 'host', protocol: 'sctp' },
        { type: 'remote-candidate', id: 'r', candidateType: 'host' },
      ]),
    );
    expect([reading.pair, reading.perceptual]).toEqual([null, {}]);
  });
});
