// The quality collector of one peer connection in the media owner: it takes the statistics
// samples, the ICE events, the link classes and the screen shares of the connection, and turns
// them into the `ice`, `quality` and `screen` sections of the call's quality report when the
// connection is torn down. It also reads, from one statistics report, the values it needs beyond
// the link quality (the selected pair, the perceptual counters and the screen sender's figures).

export const MAX_COLLECTED_VALUES = 4_096;
const SAMPLE_RATE = 48_000;

export type CandidateType = 'host' | 'srflx' | 'relay';
export type ScreenEndReason = 'user' | 'track-ended' | 'call-ended';

export interface SelectedPair {
  local: string;
  remote: string;
  protocol: string;
}

/** Cumulative counters of the connection as the latest statistics report gives them. */
export interface PerceptualValues {
  concealedSamples?: number;
  silentConcealedSamples?: number;
  concealmentEvents?: number;
  totalSamplesDuration?: number;
  jitterBufferTargetDelay?: number;
  jitterBufferEmittedCount?: number;
  freezeCount?: number;
  freezeTotalMs?: number;
  pauseCount?: number;
  pliCount?: number;
  nackCount?: number;
  qlBandwidthMs?: number;
  qlCpuMs?: number;
  audioRedActive?: boolean;
  /** The video sender's target bitrate (bps); collected per sample, not kept as a counter. */
  targetBitrate?: number;
  /** The larger send loss of the sample (%); collected per sample. */
  txLoss?: number;
}

/** The screen sender's figures of one sample. */
export interface ScreenValues {
  targetBitrate?: number;
  qlBandwidthMs?: number;
  qlCpuMs?: number;
  hugeFramesSent?: number;
  pliCount?: number;
}

export interface IceSection {
  gathered: Record<CandidateType, number>;
  selectedPair?: SelectedPair;
  restarts: number;
  disconnects: number;
  failures: number;
}

export type QualitySection = Record<string, number | boolean>;
export type ScreenSection = Record<string, number | string>;

export interface CollectedSections {
  ice: IceSection;
  quality?: QualitySection;
  screen?: ScreenSection;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clampPct = (v: number) => Math.min(100, Math.max(0, v));
const round1 = (v: number) => Math.round(v * 10) / 10;
const round2 = (v: number) => Math.round(v * 100) / 100;

/** The lower median: the element at ⌊(n − 1) ÷ 2⌋ of the sorted values, or null. */
export function p50(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor((v.length - 1) / 2)];
}

/** The 95th percentile: the element at min(n − 1, ⌈(n − 1) × 0.95⌉) of the sorted values, or null. */
export function p95(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.ceil((v.length - 1) * 0.95))];
}

type LinkName = 'good' | 'fair' | 'poor' | 'reconnecting';

/** One connection's quality collector; created with the connection's start time. */
export class CallStatsCollector {
  rtts: number[] = [];
  jitters: number[] = [];
  losses: number[] = [];
  rttMax = 0;
  lossMax = 0;
  gathered: Record<CandidateType, number> = { host: 0, srflx: 0, relay: 0 };
  selectedPair: SelectedPair | null = null;
  restarts = 0;
  disconnects = 0;
  failures = 0;
  link: LinkName = 'good';
  linkSinceMs: number;
  reconnectingTotalMs = 0;
  poorTotalMs = 0;
  perc: PerceptualValues = {};
  targetKbps: number[] = [];
  txLosses: number[] = [];
  txLossMax = 0;
  screenSessions = 0;
  screenTotalMs = 0;
  screenSinceMs: number | null = null;
  screenKbps: number[] = [];
  screenKbpsMax = 0;
  screenBase: ScreenValues | null = null;
  screenLast: ScreenValues | null = null;
  screenQlBwMs = 0;
  screenQlCpuMs = 0;
  screenHuge = 0;
  screenPli = 0;
  screenEndReason: ScreenEndReason | null = null;

  constructor(startMs: number) {
    this.linkSinceMs = startMs;
  }

  // A long call stops adding values once a list is full, so memory stays bounded.
  private static add(list: number[], value: number): void {
    if (list.length < MAX_COLLECTED_VALUES) list.push(value);
  }

  noteSample(rtt: number | null, jitter: number | null, loss: number | null): void {
    if (finite(rtt)) {
      CallStatsCollector.add(this.rtts, rtt);
      this.rttMax = Math.max(this.rttMax, rtt);
    }
    if (finite(jitter)) CallStatsCollector.add(this.jitters, jitter);
    if (finite(loss)) {
      CallStatsCollector.add(this.losses, loss);
      this.lossMax = Math.max(this.lossMax, loss);
    }
  }

  noteGathered(type: string | null | undefined): void {
    if (type === 'host' || type === 'srflx' || type === 'relay') this.gathered[type]++;
  }

  noteSelectedPair(local: string, remote: string, protocol: string): void {
    this.selectedPair = { local, remote, protocol };
  }

  noteRestart(): void {
    this.restarts++;
  }

  noteDisconnect(): void {
    this.disconnects++;
  }

  noteFailure(): void {
    this.failures++;
  }

  notePerceptual(values: PerceptualValues): void {
    const { targetBitrate, txLoss, ...counters } = values;
    for (const [key, value] of Object.entries(counters)) {
      if (value !== undefined) (this.perc as Record<string, unknown>)[key] = value;
    }
    if (finite(targetBitrate)) CallStatsCollector.add(this.targetKbps, targetBitrate / 1000);
    if (finite(txLoss)) {
      CallStatsCollector.add(this.txLosses, txLoss);
      this.txLossMax = Math.max(this.txLossMax, txLoss);
    }
  }

  noteLink(link: LinkName, timeMs: number): void {
    if (link === this.link) return;
    this.accountLink(timeMs);
    this.link = link;
  }

  // Adds the time since the current class began to its total, and starts counting anew.
  private accountLink(timeMs: number): void {
    const spent = Math.max(0, timeMs - this.linkSinceMs);
    if (this.link === 'reconnecting') this.reconnectingTotalMs += spent;
    else if (this.link === 'poor') this.poorTotalMs += spent;
    this.linkSinceMs = timeMs;
  }

  noteScreenStart(timeMs: number): void {
    if (this.screenSinceMs !== null) return;
    this.screenSinceMs = timeMs;
    this.screenBase = null;
    this.screenLast = null;
  }

  noteScreenSample(values: ScreenValues): void {
    if (this.screenSinceMs === null) return;
    if (finite(values.targetBitrate)) {
      const kbps = values.targetBitrate / 1000;
      CallStatsCollector.add(this.screenKbps, kbps);
      this.screenKbpsMax = Math.max(this.screenKbpsMax, kbps);
    }
    if (!this.screenBase) this.screenBase = values;
    this.screenLast = values;
  }

  noteScreenStop(timeMs: number, reason: ScreenEndReason): void {
    if (this.screenSinceMs === null) return;
    this.screenSessions++;
    this.screenTotalMs += Math.max(0, timeMs - this.screenSinceMs);
    this.screenSinceMs = null;
    this.screenEndReason = reason;
    const base = this.screenBase;
    const last = this.screenLast;
    if (!base || !last) return;
    const growth = (k: keyof ScreenValues) => {
      const a = base[k];
      const b = last[k];
      return finite(a) && finite(b) ? Math.max(0, b - a) : 0;
    };
    this.screenQlBwMs += growth('qlBandwidthMs');
    this.screenQlCpuMs += growth('qlCpuMs');
    this.screenHuge += growth('hugeFramesSent');
    this.screenPli += growth('pliCount');
  }

  private screenSection(timeMs: number): ScreenSection | undefined {
    if (this.screenSinceMs !== null) this.noteScreenStop(timeMs, 'call-ended');
    if (this.screenSessions === 0) return undefined;
    const out: ScreenSection = { sessions: this.screenSessions, totalMs: Math.round(this.screenTotalMs) };
    if (this.screenKbps.length > 0)
      out.avgTargetBitrate = Math.round(this.screenKbps.reduce((a, b) => a + b, 0) / this.screenKbps.length);
    const positive: Array<[string, number]> = [
      ['maxTargetBitrate', this.screenKbpsMax],
      ['qlBandwidthMs', this.screenQlBwMs],
      ['qlCpuMs', this.screenQlCpuMs],
      ['hugeFramesSent', this.screenHuge],
      ['pliCount', this.screenPli],
    ];
    for (const [key, value] of positive) if (value > 0) out[key] = Math.round(value);
    if (this.screenEndReason) out.endReason = this.screenEndReason;
    return out;
  }

  private perceptualSection(): QualitySection {
    const p = this.perc;
    const out: QualitySection = {};
    if (finite(p.concealedSamples) && finite(p.totalSamplesDuration) && p.totalSamplesDuration > 0) {
      const concealed = p.concealedSamples - (finite(p.silentConcealedSamples) ? p.silentConcealedSamples : 0);
      out.concealedPct = clampPct(round2((concealed / (p.totalSamplesDuration * SAMPLE_RATE)) * 100));
    }
    if (finite(p.concealmentEvents)) {
      out.concealmentEvents = Math.round(p.concealmentEvents);
      if (p.concealmentEvents > 0 && finite(p.concealedSamples))
        out.concealBurstAvgMs = Math.round(p.concealedSamples / p.concealmentEvents / 48);
    }
    for (const key of [
      'freezeCount',
      'freezeTotalMs',
      'pauseCount',
      'pliCount',
      'nackCount',
      'qlBandwidthMs',
      'qlCpuMs',
    ] as const) {
      const v = p[key];
      if (finite(v)) out[key] = Math.round(v);
    }
    if (finite(p.jitterBufferTargetDelay) && finite(p.jitterBufferEmittedCount) && p.jitterBufferEmittedCount > 0)
      out.jbTargetMsAvg = Math.round((p.jitterBufferTargetDelay / p.jitterBufferEmittedCount) * 1000);
    const k50 = p50(this.targetKbps);
    const k95 = p95(this.targetKbps);
    if (k50 !== null) out.targetKbpsP50 = Math.round(k50);
    if (k95 !== null) out.targetKbpsP95 = Math.round(k95);
    const tx50 = p50(this.txLosses);
    if (tx50 !== null) {
      out.txLossPctP50 = clampPct(round1(tx50));
      out.txLossPctMax = clampPct(round1(this.txLossMax));
    }
    if (typeof p.audioRedActive === 'boolean') out.audioRedActive = p.audioRedActive;
    return out;
  }

  /** The report sections of the connection at its end. */
  finalize(timeMs: number): CollectedSections {
    const screen = this.screenSection(timeMs);
    this.accountLink(timeMs);
    const ice: IceSection = {
      gathered: { ...this.gathered },
      ...(this.selectedPair ? { selectedPair: { ...this.selectedPair } } : {}),
      restarts: this.restarts,
      disconnects: this.disconnects,
      failures: this.failures,
    };
    const quality: QualitySection = {};
    const rtt = p50(this.rtts);
    const jitter = p50(this.jitters);
    const loss = p50(this.losses);
    if (rtt !== null) {
      quality.rttMsP50 = Math.round(rtt);
      quality.rttMsMax = Math.round(this.rttMax);
    }
    if (jitter !== null) quality.jitterMsP50 = Math.round(jitter);
    if (loss !== null) {
      quality.lossPctP50 = clampPct(round1(loss));
      quality.lossPctMax = clampPct(round1(this.lossMax));
    }
    if (this.reconnectingTotalMs > 0) quality.reconnectingTotalMs = Math.round(this.reconnectingTotalMs);
    if (this.poorTotalMs > 0) quality.linkPoorTotalMs = Math.round(this.poorTotalMs);
    const perceptual = this.perceptualSection();
    if (Object.keys(quality).length === 0 && Object.keys(perceptual).length === 0)
      return { ice, ...(screen ? { screen } : {}) };
    return { ice, quality: { ...quality, ...perceptual }, ...(screen ? { screen } : {}) };
  }
}

type Stat = Record<string, unknown> & { type: string; id?: string };
type StatsLike = { forEach(fn: (s: Stat) => void): void };

/** What one statistics report adds for the collector: the selected pair, the counters, the screen sender. */
export interface CollectorReading {
  pair: SelectedPair | null;
  perceptual: PerceptualValues;
  screen: ScreenValues;
}

const PAIR_TYPES = ['host', 'srflx', 'prflx', 'relay'];
const PROTOCOLS = ['udp', 'tcp'];

/** Reads the collector's values from a statistics report; quantities the browser omits stay out. */
export function readCollectorStats(stats: StatsLike): CollectorReading {
  const all: Stat[] = [];
  stats.forEach((s) => all.push(s));
  const byId = new Map(all.map((s) => [String(s.id), s]));
  let pair: SelectedPair | null = null;
  const sums: Record<string, number> = {};
  const addTo = (key: string, v: unknown, scale = 1) => {
    if (finite(v)) sums[key] = (sums[key] ?? 0) + v * scale;
  };
  let targetBitrate: number | undefined;
  let audioRedActive: boolean | undefined;
  let qlBandwidthMs: number | undefined;
  let qlCpuMs: number | undefined;
  for (const s of all) {
    const kind = s.kind ?? s.mediaType;
    if (s.type === 'candidate-pair' && (s.nominated === true || s.selected === true) && s.state !== 'failed') {
      const local = byId.get(String(s.localCandidateId));
      const remote = byId.get(String(s.remoteCandidateId));
      const lt = String(local?.candidateType ?? '');
      const rt = String(remote?.candidateType ?? '');
      const protocol = String(local?.protocol ?? '').toLowerCase();
      if (PAIR_TYPES.includes(lt) && PAIR_TYPES.includes(rt) && PROTOCOLS.includes(protocol))
        pair = { local: lt, remote: rt, protocol };
    } else if (s.type === 'outbound-rtp' && kind === 'video') {
      addTo('nackCount', s.nackCount);
      addTo('pliCount', s.pliCount);
      addTo('hugeFramesSent', s.hugeFramesSent);
      if (finite(s.targetBitrate)) targetBitrate = (targetBitrate ?? 0) + s.targetBitrate;
      const durations = s.qualityLimitationDurations as Record<string, unknown> | undefined;
      if (durations && finite(durations.bandwidth)) qlBandwidthMs = (qlBandwidthMs ?? 0) + durations.bandwidth * 1000;
      if (durations && finite(durations.cpu)) qlCpuMs = (qlCpuMs ?? 0) + durations.cpu * 1000;
    } else if (s.type === 'outbound-rtp' && kind === 'audio') {
      const codec = byId.get(String(s.codecId));
      if (codec && typeof codec.mimeType === 'string') audioRedActive = /audio\/red/i.test(codec.mimeType);
    } else if (s.type === 'inbound-rtp' && kind === 'video') {
      addTo('freezeCount', s.freezeCount);
      addTo('freezeTotalMs', s.totalFreezesDuration, 1000);
      addTo('pauseCount', s.pauseCount);
    } else if (s.type === 'inbound-rtp' && kind === 'audio') {
      addTo('concealedSamples', s.concealedSamples);
      addTo('silentConcealedSamples', s.silentConcealedSamples);
      addTo('concealmentEvents', s.concealmentEvents);
      addTo('totalSamplesDuration', s.totalSamplesDuration);
      addTo('jitterBufferTargetDelay', s.jitterBufferTargetDelay);
      addTo('jitterBufferEmittedCount', s.jitterBufferEmittedCount);
    }
  }
  const { hugeFramesSent, ...counters } = sums;
  const perceptual: PerceptualValues = {
    ...counters,
    ...(qlBandwidthMs !== undefined ? { qlBandwidthMs } : {}),
    ...(qlCpuMs !== undefined ? { qlCpuMs } : {}),
    ...(targetBitrate !== undefined ? { targetBitrate } : {}),
    ...(audioRedActive !== undefined ? { audioRedActive } : {}),
  };
  const screen: ScreenValues = {
    ...(targetBitrate !== undefined ? { targetBitrate } : {}),
    ...(qlBandwidthMs !== undefined ? { qlBandwidthMs } : {}),
    ...(qlCpuMs !== undefined ? { qlCpuMs } : {}),
    ...(hugeFramesSent !== undefined ? { hugeFramesSent } : {}),
    ...(sums.pliCount !== undefined ? { pliCount: sums.pliCount } : {}),
  };
  return { pair, perceptual, screen };
}
