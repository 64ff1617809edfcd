// The link quality of one connection from its statistics: loss, RTT and jitter per sample, the
// audio and video link classes with their hysteresis, the path, and the windows that the relay
// escalation reads.
import {
  classifyAudioLink,
  classifyVideoLink,
  HIGH_LOSS,
  newClassifier,
  stepLinkHysteresis,
  type Classifier,
  type PathKind,
  type Quality,
} from '../shared/callDecisions';

type Stat = Record<string, unknown> & { type: string; id?: string };
export type StatsLike = { forEach(fn: (s: Stat) => void): void; get?(id: string): Stat | undefined };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const WINDOW = 4;

interface Counters {
  audioLost: number;
  audioReceived: number;
  videoLost: number;
  videoReceived: number;
  audioSent: number;
  audioLostAtPeer: number;
  videoSent: number;
  videoLostAtPeer: number;
}

export interface SampleResult {
  /** Null for the first sample of a connection, which only stores the counters. */
  loss: number | null;
  audioLoss: number | null;
  videoLoss: number | null;
  rtt: number | null;
  jitter: number | null;
  path: PathKind | null;
  limitation: string | null;
  /** A newly committed audio class: the new reported link. */
  audioCommitted: Quality | null;
  /** A newly committed video class: the caps are applied again. */
  videoCommitted: Quality | null;
  /** The larger of the audio and video send loss (%), when anything was sent. */
  txLoss: number | null;
}

function readStats(stats: StatsLike) {
  const all: Stat[] = [];
  stats.forEach((s) => all.push(s));
  const byId = new Map(all.map((s) => [String(s.id), s]));
  const c: Counters = {
    audioLost: 0,
    audioReceived: 0,
    videoLost: 0,
    videoReceived: 0,
    audioSent: 0,
    audioLostAtPeer: 0,
    videoSent: 0,
    videoLostAtPeer: 0,
  };
  let rtt: number | null = null;
  let remoteRtt: number | null = null;
  let jitter: number | null = null;
  let localType: string | null = null;
  let limitation: string | null = null;
  for (const s of all) {
    const kind = s.kind ?? s.mediaType;
    if (s.type === 'candidate-pair' && (s.nominated === true || s.selected === true) && s.state !== 'failed') {
      const r = num(s.currentRoundTripTime);
      if (r !== null) rtt = r * 1000;
      const local = byId.get(String(s.localCandidateId));
      if (local && typeof local.candidateType === 'string') localType = local.candidateType;
    } else if (s.type === 'remote-inbound-rtp') {
      const r = num(s.roundTripTime);
      if (r !== null && remoteRtt === null) remoteRtt = r * 1000;
      if (kind === 'audio') c.audioLostAtPeer += num(s.packetsLost) ?? 0;
      if (kind === 'video') c.videoLostAtPeer += num(s.packetsLost) ?? 0;
    } else if (s.type === 'outbound-rtp') {
      if (kind === 'audio') c.audioSent += num(s.packetsSent) ?? 0;
      if (kind === 'video') {
        c.videoSent += num(s.packetsSent) ?? 0;
        if (typeof s.qualityLimitationReason === 'string') limitation = s.qualityLimitationReason;
      }
    } else if (s.type === 'inbound-rtp') {
      if (kind === 'audio') {
        c.audioLost += num(s.packetsLost) ?? 0;
        c.audioReceived += num(s.packetsReceived) ?? 0;
        const j = num(s.jitter);
        if (j !== null) jitter = Math.max(jitter ?? 0, j * 1000);
      }
      if (kind === 'video') {
        c.videoLost += num(s.packetsLost) ?? 0;
        c.videoReceived += num(s.packetsReceived) ?? 0;
      }
    }
  }
  return { c, rtt: rtt ?? remoteRtt, jitter, localType, limitation };
}

const KNOWN_TYPES = ['host', 'srflx', 'prflx', 'relay'];

/** Per-connection quality state; one sample every 2.5 s. */
export class QualityTracker {
  private prev: Counters | null = null;
  audio: Classifier = newClassifier();
  video: Classifier = newClassifier();
  path: PathKind | null = null;
  limitation: string | null = null;
  rttWindow: number[] = [];
  lossWindow: number[] = [];
  highLossSince: number | null = null;
  private firstRtts: number[] = [];
  baselineRtt: number | null = null;

  /** Both classifiers back to "good" (the link came back). */
  resetClasses(): void {
    this.audio = newClassifier();
    this.video = newClassifier();
  }

  sample(stats: StatsLike, now: number): SampleResult {
    const { c, rtt, jitter, localType, limitation } = readStats(stats);
    if (localType === 'relay') this.path = 'relay';
    else if (localType && KNOWN_TYPES.includes(localType)) this.path = 'direct';
    this.limitation = limitation;
    const prev = this.prev;
    this.prev = c;
    const none: SampleResult = {
      loss: null,
      audioLoss: null,
      videoLoss: null,
      rtt,
      jitter,
      path: this.path,
      limitation,
      audioCommitted: null,
      videoCommitted: null,
      txLoss: null,
    };
    if (!prev) return none;
    const recvLoss = (lost: number, received: number) => (lost + received > 0 ? (lost / (lost + received)) * 100 : 0);
    const sendLoss = (lostAtPeer: number, sent: number) => (sent > 0 ? Math.min(100, (lostAtPeer / sent) * 100) : null);
    const clamp = (v: number) => Math.min(100, Math.max(0, v));
    const lossOf = (r: number, s: number | null) => clamp(s === null ? r : Math.max(r, s));
    const audioSend = sendLoss(c.audioLostAtPeer - prev.audioLostAtPeer, c.audioSent - prev.audioSent);
    const videoSend = sendLoss(c.videoLostAtPeer - prev.videoLostAtPeer, c.videoSent - prev.videoSent);
    const audioLoss = lossOf(recvLoss(c.audioLost - prev.audioLost, c.audioReceived - prev.audioReceived), audioSend);
    const videoLoss = lossOf(recvLoss(c.videoLost - prev.videoLost, c.videoReceived - prev.videoReceived), videoSend);
    const sends = [audioSend, videoSend].filter((v): v is number => v !== null);
    const txLoss = sends.length > 0 ? clamp(Math.max(...sends)) : null;
    const loss = Math.max(audioLoss, videoLoss);
    if (rtt !== null && rtt > 0) {
      if (this.firstRtts.length < WINDOW) {
        this.firstRtts.push(rtt);
        this.baselineRtt = Math.min(...this.firstRtts);
      }
      this.rttWindow = [...this.rttWindow, rtt].slice(-WINDOW);
    }
    this.lossWindow = [...this.lossWindow, loss / 100].slice(-WINDOW);
    if (loss >= HIGH_LOSS) this.highLossSince = this.highLossSince ?? now;
    else this.highLossSince = null;
    const a = stepLinkHysteresis(this.audio, classifyAudioLink({ loss: audioLoss, rtt, jitter }));
    const v = stepLinkHysteresis(this.video, classifyVideoLink({ loss: videoLoss, rtt }));
    this.audio = a.next;
    this.video = v.next;
    return { ...none, loss, audioLoss, videoLoss, audioCommitted: a.committed, videoCommitted: v.committed, txLoss };
  }
}
