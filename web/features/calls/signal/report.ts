// The quality report of a person-to-person call, on the main window's side: one record per call
// that notes how the call was set up and what capture gave, receives the media owner's sections
// (`media:report`), and is sent as `call:report` shortly after the call ended, fitted under the
// size cap. A report waiting to be sent is kept by its call id, so the next call cannot take it.
import { currentAppVersion } from '../../../platform/prefs';
import {
  MAX_REPORT_BYTES,
  realtimeEmit,
  SOCKET_CORE_VERSION,
  type ClientEvents,
  type EmittedEvent,
} from '../../../realtime';
import { clientPlatform } from '../../../session';
import type { CallState, EndReason } from '../../../store';
import type { EndedBy } from '../shared/callDecisions';

export const REPORT_DELAY_MS = 900;

type Gum = 'denied' | 'notfound' | 'error';
const NOT_FOUND_NAMES = ['NotFoundError', 'DevicesNotFoundError', 'OverconstrainedError'];

/** What the main window notes of one call for its report. */
export interface CallReportDraft {
  callId: string;
  role: 'caller' | 'callee';
  videoAttempted: boolean;
  mediaEstablished: boolean;
  inviteAtMs?: number;
  acceptAtMs?: number;
  firstOfferAtMs?: number;
  firstAnswerAtMs?: number;
  iceConnectedAtMs?: number;
  gumAudio?: Gum;
  gumVideo?: Gum;
  gumErrName?: string;
  glare?: boolean;
  ice?: unknown;
  quality?: unknown;
  screen?: unknown;
}

export type ReportEndedReason = 'ended' | 'busy' | 'noAnswer' | 'dropped' | 'failed' | 'glare';

export interface CallReportDeps {
  emit<E extends EmittedEvent>(event: E, payload: ClientEvents[E]): Promise<unknown>;
  now(): number;
  deviceId(): string;
  appVersion(): string;
  platform(): string;
}

function defaultDeps(): CallReportDeps {
  return {
    emit: (event, payload) => realtimeEmit(event, payload),
    now: () => Date.now(),
    deviceId: () => '',
    appVersion: () => currentAppVersion(),
    // Named as every request names it, so the report and the device list agree.
    platform: () => clientPlatform(),
  };
}

let deps: CallReportDeps = defaultDeps();

/** Replaces some of the report's collaborators (the main window's wiring, and tests). */
export function configureCallReport(overrides: Partial<CallReportDeps>): void {
  deps = { ...deps, ...overrides };
}

interface Pending {
  draft: CallReportDraft;
  reason: EndReason;
  endedBy: EndedBy;
  endedAtMs: number;
  timer: ReturnType<typeof setTimeout>;
}

let draft: CallReportDraft | null = null;
const pending = new Map<string, Pending>();
let seen: { callId: string; phase: string } = { callId: '', phase: 'idle' };

/** No record, no waiting report; for sign-out and tests. */
export function dropCallReports(): void {
  draft = null;
  for (const p of pending.values()) clearTimeout(p.timer);
  pending.clear();
  seen = { callId: '', phase: 'idle' };
}

/** Back to the start with the default collaborators; for tests. */
export function resetCallReportForTesting(): void {
  dropCallReports();
  deps = defaultDeps();
}

/** The record of the current call, for tests. */
export function callReportDraftForTesting(): CallReportDraft | null {
  return draft ? { ...draft } : null;
}

/** Starts the record of a new person-to-person call. */
export function startCallReport(callId: string, role: 'caller' | 'callee', media: 'audio' | 'video'): void {
  draft = { callId, role, videoAttempted: media === 'video', mediaEstablished: false };
  if (role === 'callee') draft.inviteAtMs = deps.now();
}

// The record of this call: the current one, or one that waits to be sent.
function recordOf(callId: unknown): CallReportDraft | null {
  if (typeof callId !== 'string' || !callId) return null;
  if (draft?.callId === callId) return draft;
  return pending.get(callId)?.draft ?? null;
}

/** Follows every broadcast call: records start with a ringing or placed call, answers and upgrades are noted. */
export function followCallForReport(call: CallState): void {
  const prev = seen;
  seen = { callId: call.callId, phase: call.phase };
  if (call.phase === 'idle' || !call.callId) return;
  if (call.pstn) {
    // A telephone call has no record; the consult call it replaces again loses its own.
    if (draft && draft.callId !== call.callId) draft = null;
    return;
  }
  if (draft?.callId !== call.callId && !pending.has(call.callId)) {
    if (call.phase === 'outgoing') startCallReport(call.callId, 'caller', call.kind);
    else if (call.phase === 'incoming') startCallReport(call.callId, 'callee', call.kind);
    else return;
  }
  const rec = recordOf(call.callId);
  if (!rec) return;
  const answered = prev.callId === call.callId && (prev.phase === 'outgoing' || prev.phase === 'incoming');
  if (call.phase === 'connecting' && answered && rec.acceptAtMs === undefined) rec.acceptAtMs = deps.now();
  if (call.kind === 'video') rec.videoAttempted = true;
}

/** Notes what an emit of the call module says: the invitation time and the first local offer or answer. */
export function noteCallEmit(event: string, payload: unknown): void {
  const callId = (payload as { callId?: unknown } | null)?.callId;
  const rec = recordOf(callId);
  if (!rec) return;
  if (event === 'call:invite') rec.inviteAtMs = deps.now();
  else if (event === 'rtc:offer') noteSignal(rec, 'offer');
  else if (event === 'rtc:answer') noteSignal(rec, 'answer');
}

/** Notes an offer or answer received from the peer. */
export function noteRtcReceived(kind: string, payload: unknown): void {
  const rec = recordOf((payload as { callId?: unknown } | null)?.callId);
  if (rec && (kind === 'offer' || kind === 'answer')) noteSignal(rec, kind);
}

// The first offer and the first answer of the call, whichever side sent them.
function noteSignal(rec: CallReportDraft, kind: 'offer' | 'answer'): void {
  const key = kind === 'offer' ? 'firstOfferAtMs' : 'firstAnswerAtMs';
  if (rec[key] === undefined) rec[key] = deps.now();
}

/** The owner's link: the first working one marks the media as established. */
export function noteReportLink(callId: string, link: string): void {
  const rec = recordOf(callId);
  if (!rec || (link !== 'good' && link !== 'fair' && link !== 'poor') || rec.mediaEstablished) return;
  rec.mediaEstablished = true;
  rec.iceConnectedAtMs = deps.now();
}

/** A capture failure of the owner. */
export function noteReportMediaError(p: { callId: string; kind: string; denied: boolean; errName?: string }): void {
  const rec = recordOf(p.callId);
  if (!rec) return;
  const name = typeof p.errName === 'string' ? p.errName : '';
  const outcome: Gum = p.denied ? 'denied' : NOT_FOUND_NAMES.includes(name) ? 'notfound' : 'error';
  if (p.kind === 'camera') {
    rec.gumVideo = outcome;
    rec.videoAttempted = true;
  } else rec.gumAudio = outcome;
  if (rec.gumErrName === undefined && name) rec.gumErrName = name;
}

/** The owner's sections of a torn-down connection. */
export function noteMediaReport(p: { callId: string; ice?: unknown; quality?: unknown; screen?: unknown }): void {
  const rec = recordOf(p?.callId);
  if (!rec) return;
  for (const key of ['ice', 'quality', 'screen'] as const) if (p[key] !== undefined) rec[key] = p[key];
}

/** The report's name for how the call ended. */
export function reportEndedReason(reason: EndReason, glare: boolean): ReportEndedReason {
  if (glare) return 'glare';
  if (reason === 'ended' || reason === 'transferred') return 'ended';
  if (reason === 'no-answer') return 'noAnswer';
  return reason;
}

/** Sends the call's report 900 ms after its end, once, when its record exists. */
export function scheduleCallReport(callId: string, reason: EndReason, endedBy: EndedBy, glare = false): void {
  if (!draft || draft.callId !== callId || pending.has(callId)) return;
  const rec = draft;
  draft = null;
  if (glare) rec.glare = true;
  const timer = setTimeout(() => {
    const entry = pending.get(callId);
    if (!entry) return;
    pending.delete(callId);
    deps.emit('call:report', buildCallReport(entry)).catch(() => {});
  }, REPORT_DELAY_MS);
  pending.set(callId, { draft: rec, reason, endedBy, endedAtMs: deps.now(), timer });
}

const utf8Length = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;

/** The report of an ended call, its sections dropped one by one until it fits the size cap. */
export function buildCallReport(
  entry: Pick<Pending, 'draft' | 'reason' | 'endedBy' | 'endedAtMs'>,
): Record<string, unknown> {
  const d = entry.draft;
  const deviceId = deps.deviceId();
  const version = deps.appVersion();
  const setup: Record<string, unknown> = {};
  for (const key of ['inviteAtMs', 'acceptAtMs', 'firstOfferAtMs', 'firstAnswerAtMs', 'iceConnectedAtMs'] as const)
    if (d[key] !== undefined) setup[key] = d[key];
  setup.mediaEstablished = d.mediaEstablished;
  const report: Record<string, unknown> = {
    callId: d.callId,
    role: d.role,
    platform: 'desktop',
    ...(version ? { appVersion: `${version}+${deps.platform()}` } : {}),
    socketCoreVersion: SOCKET_CORE_VERSION,
    endedReason: reportEndedReason(entry.reason, d.glare === true),
    endedBy: entry.endedBy,
    ...(deviceId ? { deviceId } : {}),
    setup,
    gum: {
      audio: d.gumAudio ?? 'ok',
      video: d.videoAttempted ? (d.gumVideo ?? 'ok') : 'n/a',
      ...(d.gumErrName ? { errName: d.gumErrName } : {}),
    },
    ...(d.ice !== undefined ? { ice: d.ice } : {}),
    ...(d.quality !== undefined ? { quality: d.quality } : {}),
    ...(d.screen !== undefined ? { screen: d.screen } : {}),
    clientEndedAtMs: entry.endedAtMs,
  };
  for (const section of ['screen', 'quality', 'ice', 'gum', 'setup']) {
    if (utf8Length(report) <= MAX_REPORT_BYTES) break;
    delete report[section];
  }
  return report;
}
