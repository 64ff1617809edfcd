import { describe, expect, it } from 'vitest';
import { QualityTracker } from './quality';

// One statistics report: audio in and out with a given cumulative loss, RTT and jitter.
function report(n: { lost: number; received: number; rtt: number; jitter: number; local?: string }) {
  const list = [
    {
      type: 'candidate-pair',
      id: 'p',
      nominated: true,
      state: 'succeeded',
      currentRoundTripTime: n.rtt / 1000,
      localCandidateId: 'l',
    },
    { type: 'local-candidate', id: 'l', candidateType: n.local ?? 'host' },
    {
      type: 'inbound-rtp',
      id: 'in',
      kind: 'audio',
      packetsLost: n.lost,
      packetsReceived: n.received,
      jitter: n.jitter / 1000,
    },
    { type: 'outbound-rtp', id: 'out', kind: 'audio', packetsSent: n.received },
  ];
  return { forEach: (fn: (s: (typeof list)[number]) => void) => list.forEach(fn) };
}

// Feeds samples of the given receive loss per sample (%), each of 100 packets, and returns the committed classes.
function run(losses: number[], rtt = 100, jitter = 10) {
  const q = new QualityTracker();
  let lost = 0;
  let received = 0;
  q.sample(report({ lost, received, rtt, jitter }), 0);
  return losses.map((loss, i) => {
    lost += loss;
    received += 100 - loss;
    const r = q.sample(report({ lost, received, rtt, jitter }), (i + 1) * 2500);
    return { loss: Math.round(r.loss! * 10) / 10, committed: r.audioCommitted, cls: q.audio.cls };
  });
}

describe('link quality from statistics', () => {
  it('5 % loss is fair after two samples; back under 3 % needs four good samples', () => {
    const steps = run([5, 5, 1, 1, 1, 1]);
    expect(steps.map((s) => s.loss)).toEqual([5, 5, 1, 1, 1, 1]);
    expect(steps.map((s) => s.committed)).toEqual([null, 'fair', null, null, null, 'good']);
  });

  it('a worse sample between good ones resets the pending change', () => {
    expect(run([9, 1, 9, 9]).map((s) => s.committed)).toEqual([null, null, null, 'poor']);
    expect(run([5, 5, 1, 1, 5, 1, 1, 1]).map((s) => s.cls)).toEqual([
      'good',
      'fair',
      'fair',
      'fair',
      'fair',
      'fair',
      'fair',
      'fair',
    ]);
  });

  it.each([
    [{ rtt: 300, jitter: 10 }, 'fair'],
    [{ rtt: 500, jitter: 10 }, 'poor'],
    [{ rtt: 100, jitter: 45 }, 'fair'],
    [{ rtt: 100, jitter: 70 }, 'poor'],
  ])('no loss with %j is %s', ({ rtt, jitter }, want) => {
    expect(run([0, 0], rtt, jitter)[1].committed).toBe(want);
  });

  it('the first sample only stores counters; the path follows the local candidate type', () => {
    const q = new QualityTracker();
    const first = q.sample(report({ lost: 50, received: 50, rtt: 100, jitter: 5, local: 'relay' }), 0);
    expect(first.loss).toBeNull();
    expect(q.path).toBe('relay');
    q.sample(report({ lost: 50, received: 150, rtt: 120, jitter: 5, local: 'srflx' }), 2500);
    expect(q.path).toBe('direct');
    // The first sample only stored counters, so its RTT is not part of the baseline.
    expect(q.baselineRtt).toBe(120);
  });
});
