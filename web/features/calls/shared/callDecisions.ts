// The call layer's decisions that need no window, no socket and no clock of their own: the
// invitation table, the acknowledgement of an invitation, what the call windows may command,
// capture errors, the link classes with their hysteresis, the video caps and the SDP rewriting.
import type { CallPhase, CallState, EndReason } from '../../../store';

/** Who ended a call, as its quality report says. */
export type EndedBy = 'local' | 'remote' | 'server' | 'watchdog';

// ---- invitations --------------------------------------------------------------------------

export const SIGNAL_FRESH_MS = 30_000;

export type InviteDecision = 'ring' | 'ignore' | 'busy-decline' | 'stale-clear';

export interface InviteContext {
  phase: CallPhase;
  sameCall: boolean;
  mediaUp: boolean;
  /** Milliseconds since the server last showed life for the current call; Infinity when never. */
  signalAgeMs: number;
}

/** What an incoming invitation does to the current call. */
export function decideIncomingInvite(c: InviteContext): InviteDecision {
  if (c.phase === 'idle' || c.phase === 'ended') return 'ring';
  if (c.sameCall) return 'ignore';
  const fresh = c.signalAgeMs <= SIGNAL_FRESH_MS;
  if (c.phase === 'active' || c.phase === 'connecting') return c.mediaUp || fresh ? 'busy-decline' : 'stale-clear';
  return fresh ? 'busy-decline' : 'stale-clear';
}

export type InviteOutcome =
  { kind: 'placed' } | { kind: 'end'; reason: EndReason; endedBy: 'server' | 'local'; glare?: true };

/** Whether the server's code or reason says that the peer is offline. */
export function meansOffline(text: unknown): boolean {
  return typeof text === 'string' && /offline/i.test(text);
}

/** What the server's answer to `call:invite` does to the outgoing call. */
export function inviteAckOutcome(ack: { ok?: boolean; code?: string } | null | undefined): InviteOutcome {
  if (ack?.ok === true) return { kind: 'placed' };
  const code = typeof ack?.code === 'string' ? ack.code : '';
  // The other side's invitation stands; this attempt is over and the other call rings here.
  if (code === 'GLARE_LOST') return { kind: 'end', reason: 'ended', endedBy: 'server', glare: true };
  if (code === 'BUSY') return { kind: 'end', reason: 'busy', endedBy: 'server' };
  if (meansOffline(code)) return { kind: 'end', reason: 'no-answer', endedBy: 'server' };
  return { kind: 'end', reason: 'failed', endedBy: 'server' };
}

/** Up to two upper-case initials of a name (Turkish rules), "" when it has no letters. */
export function initialsOf(name: string | null | undefined): string {
  const words = String(name ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? '')
    .join('')
    .toLocaleUpperCase('tr-TR');
}

// ---- commands from the call windows ---------------------------------------------------------

export const END_REASONS: readonly EndReason[] = ['ended', 'busy', 'no-answer', 'dropped', 'failed', 'transferred'];

/** The end reason a call window asked for, when it is one of the six. */
export function endReasonOf(value: unknown): EndReason | undefined {
  return END_REASONS.includes(value as EndReason) ? (value as EndReason) : undefined;
}

/** One telephone key, or nothing. */
export function dtmfDigitOf(value: unknown): string | undefined {
  return typeof value === 'string' && /^[0-9*#]$/.test(value) ? value : undefined;
}

/** Whether the media owner should hold a connection for the call. */
export function isLiveCall(call: Pick<CallState, 'phase' | 'pstn'> | null | undefined): boolean {
  if (!call) return false;
  return call.phase === 'connecting' || call.phase === 'active' || (call.phase === 'outgoing' && call.pstn === true);
}

// ---- capture errors ---------------------------------------------------------------------------

/** The error names that mean the user or the system refused capture. */
export const CAPTURE_DENIAL_NAMES: readonly string[] = ['NotAllowedError', 'SecurityError', 'PermissionDeniedError'];

export function isCaptureDenial(name: unknown): boolean {
  return CAPTURE_DENIAL_NAMES.includes(String(name));
}

// ---- link classes -------------------------------------------------------------------------------

export const LOSS_FAIR = 3;
export const LOSS_POOR = 8;
export const RTT_FAIR = 250;
export const RTT_POOR = 450;
export const JITTER_FAIR = 40;
export const JITTER_POOR = 60;

export type Quality = 'good' | 'fair' | 'poor';
const RANK: Record<Quality, number> = { good: 0, fair: 1, poor: 2 };

function classOf(value: number | null | undefined, fair: number, poor: number): Quality | null {
  if (value === null || value === undefined || !Number.isFinite(value)) return null;
  if (value < fair) return 'good';
  if (value < poor) return 'fair';
  return 'poor';
}

function worst(list: Array<Quality | null>): Quality {
  return list.reduce<Quality>((w, c) => (c && RANK[c] > RANK[w] ? c : w), 'good');
}

/** The audio link class: the worst of loss (%), RTT (ms) and jitter (ms); missing values do not count. */
export function classifyAudioLink(s: { loss: number; rtt?: number | null; jitter?: number | null }): Quality {
  return worst([
    classOf(s.loss, LOSS_FAIR, LOSS_POOR),
    classOf(s.rtt, RTT_FAIR, RTT_POOR),
    classOf(s.jitter, JITTER_FAIR, JITTER_POOR),
  ]);
}

/** The video link class: the worst of video loss (%) and RTT (ms). */
export function classifyVideoLink(s: { loss: number; rtt?: number | null }): Quality {
  return worst([classOf(s.loss, LOSS_FAIR, LOSS_POOR), classOf(s.rtt, RTT_FAIR, RTT_POOR)]);
}

export interface Classifier {
  cls: Quality;
  pending: Quality | null;
  count: number;
}

export const WORSEN_AFTER = 2;
export const IMPROVE_AFTER = 4;

export function newClassifier(): Classifier {
  return { cls: 'good', pending: null, count: 0 };
}

/** One sample through the hysteresis; `committed` is the newly committed class, if any. */
export function stepLinkHysteresis(c: Classifier, sample: Quality): { next: Classifier; committed: Quality | null } {
  if (sample === c.cls) return { next: { cls: c.cls, pending: null, count: 0 }, committed: null };
  const count = c.pending === sample ? c.count + 1 : 1;
  const needed = RANK[sample] > RANK[c.cls] ? WORSEN_AFTER : IMPROVE_AFTER;
  if (count >= needed) return { next: { cls: sample, pending: null, count: 0 }, committed: sample };
  return { next: { cls: c.cls, pending: sample, count }, committed: null };
}

// ---- video caps -------------------------------------------------------------------------------

export type VideoSource = 'camera' | 'screen';
export type PathKind = 'relay' | 'direct';
export interface VideoCap {
  maxBitrate: number;
  maxFramerate: number | null;
}

const CAPS: Record<VideoSource, Record<Quality, (path: PathKind) => VideoCap>> = {
  camera: {
    poor: () => ({ maxBitrate: 300_000, maxFramerate: 15 }),
    fair: () => ({ maxBitrate: 600_000, maxFramerate: null }),
    good: (p) => ({ maxBitrate: p === 'relay' ? 800_000 : 1_200_000, maxFramerate: null }),
  },
  screen: {
    poor: () => ({ maxBitrate: 400_000, maxFramerate: 5 }),
    fair: () => ({ maxBitrate: 800_000, maxFramerate: 10 }),
    good: (p) => ({ maxBitrate: p === 'relay' ? 1_200_000 : 2_000_000, maxFramerate: 15 }),
  },
};

export function videoCapsFor(cls: Quality, path: PathKind, source: VideoSource): VideoCap {
  return CAPS[source][cls](path);
}

/** The caps while the encoder is short of CPU: the good bitrate of the path at a low frame rate. */
export function cpuLimitedCaps(path: PathKind, source: VideoSource): VideoCap {
  return { maxBitrate: videoCapsFor('good', path, source).maxBitrate, maxFramerate: source === 'camera' ? 15 : 5 };
}

/** The bitrate handed to the encoder: 7 % below the cap, floored to whole thousands. */
export function withBitrateHeadroom(bps: number): number {
  return Math.floor(bps / 1.07 / 1000) * 1000;
}

export interface CaptureProfile {
  width: number;
  height: number;
  frameRate: { ideal: number; max?: number };
}

export function captureProfileFor(fps: number | null): CaptureProfile {
  const f = fps ?? 30;
  if (f < 30) return { width: 640, height: 360, frameRate: { ideal: f, max: f } };
  return { width: 1280, height: 720, frameRate: { ideal: 30 } };
}

// ---- relay escalation -------------------------------------------------------------------------

export const ESCALATIONS_PER_CALL = 2;
export const ESCALATION_GAP_MS = 8_000;
export const HIGH_LOSS = 8;

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const v = [...values].sort((a, b) => a - b);
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

/** Whether an ICE configuration names a relay server (a `turn:` or `turns:` address). */
export function hasTurnServer(ice: { iceServers?: unknown } | null | undefined): boolean {
  const servers = Array.isArray(ice?.iceServers) ? ice.iceServers : [];
  return servers.some((s) => {
    const urls = (s as { urls?: unknown })?.urls;
    return (Array.isArray(urls) ? urls : [urls]).some((u) => typeof u === 'string' && /^turns?:/i.test(u));
  });
}

export interface EscalationInput {
  path: PathKind | null;
  hasTurn: boolean;
  attempts: number;
  lastAttemptAt: number;
  now: number;
  iceDisconnects: number;
  rttWindow: readonly number[];
  baselineRtt: number | null;
  highLossSince: number | null;
  bandwidthLimited: boolean;
}

/** The reason to force the relay path now, or null. Without a relay server there is nothing to force. */
export function relayEscalationTrigger(i: EscalationInput): string | null {
  if (!i.hasTurn || i.path !== 'direct' || i.attempts >= ESCALATIONS_PER_CALL) return null;
  if (i.attempts > 0 && i.now - i.lastAttemptAt < ESCALATION_GAP_MS) return null;
  if (i.iceDisconnects >= 2) return 'ice-disconnect';
  if (i.rttWindow.length >= 4) {
    const m = median(i.rttWindow)!;
    if (m > 450 || (i.baselineRtt !== null && m > Math.max(3 * i.baselineRtt, 250))) return 'rtt-sustained';
  }
  if (i.highLossSince !== null && i.now - i.highLossSince >= 10_000 && !i.bandwidthLimited) return 'loss-at-floor';
  return null;
}

/**
 * Whether forcing the relay helped, from the medians (RTT in ms, loss as a fraction) before and
 * after. A loss that did not fall never counts as an improvement, however low it is.
 */
export function escalationHelped(
  before: { rtt: number | null; loss: number | null },
  now: { rtt: number | null; loss: number | null },
): boolean {
  if (now.rtt === null && now.loss === null) return true;
  if ((now.rtt ?? 0) < 250 && (now.loss ?? 0) < 0.05) return true;
  if (before.rtt !== null && now.rtt !== null && now.rtt <= 0.8 * before.rtt) return true;
  if (before.loss === null || now.loss === null || now.loss >= before.loss) return false;
  return now.loss <= Math.max(0.67 * before.loss, 0.02);
}

// ---- remote SDP -------------------------------------------------------------------------------

type Param = [key: string, value: string | null];

function setParams(text: string, wanted: ReadonlyArray<[string, string]>): string {
  const params: Param[] = text
    .split(';')
    .map((p) => p.trim())
    .filter(Boolean)
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? [p, null] : [p.slice(0, eq).trim(), p.slice(eq + 1).trim()];
    });
  for (const [k, v] of wanted) {
    const at = params.findIndex(([key]) => key === k);
    if (at >= 0) params[at] = [k, v];
    else params.push([k, v]);
  }
  return params.map(([k, v]) => (v === null ? k : `${k}=${v}`)).join(';');
}

function mungeCodecs(lines: string[], codec: RegExp, wanted: ReadonlyArray<[string, string]>): string[] {
  const types: string[] = [];
  for (const line of lines) {
    const m = /^a=rtpmap:(\d+) ([^/]+)\/(\d+)(\/\d+)?$/i.exec(line);
    if (m && codec.test(m[2]) && (m[3] === '48000' || m[3] === '90000') && codecClock(codec, m[3])) types.push(m[1]);
  }
  if (types.length === 0) return lines;
  const withFmtp = new Set<string>();
  const out = lines.map((line) => {
    const m = /^a=fmtp:(\d+) (.*)$/.exec(line);
    if (!m || !types.includes(m[1])) return line;
    withFmtp.add(m[1]);
    return `a=fmtp:${m[1]} ${setParams(m[2], wanted)}`;
  });
  const result: string[] = [];
  for (const line of out) {
    result.push(line);
    const m = /^a=rtpmap:(\d+) /.exec(line);
    if (m && types.includes(m[1]) && !withFmtp.has(m[1])) {
      result.push(`a=fmtp:${m[1]} ${wanted.map(([k, v]) => `${k}=${v}`).join(';')}`);
      withFmtp.add(m[1]);
    }
  }
  return result;
}

const OPUS = /^opus$/i;
const VIDEO_CODECS = /^(h264|vp8|vp9|av1)$/i;
const codecClock = (codec: RegExp, clock: string) => (codec === OPUS ? clock === '48000' : clock === '90000');

/** The remote SDP with Opus held to FEC at 40 kbit/s mono, and video started at 800 kbit/s. */
export function mungeRemoteSdp(sdp: string | null | undefined): string {
  const text = sdp ?? '';
  if (!text) return '';
  try {
    const eol = text.includes('\r\n') ? '\r\n' : '\n';
    let lines = text.split(/\r\n|\r|\n/);
    lines = mungeCodecs(lines, OPUS, [
      ['useinbandfec', '1'],
      ['maxaveragebitrate', '40000'],
      ['stereo', '0'],
    ]);
    lines = mungeCodecs(lines, VIDEO_CODECS, [['x-google-start-bitrate', '800']]);
    return lines.join(eol);
  } catch {
    return text;
  }
}
