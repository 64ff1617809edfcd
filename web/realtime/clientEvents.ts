// The events the client sends over the realtime socket: each name with its delivery policy and
// its payload. The policies the core applies and the types of `realtimeEmit` are both made from
// this one table, so a new event is its entry here, and a wrong name or payload fails to compile.

/** How an event is delivered: refused while offline, held for the return, or through the outbox. */
export type EmitPolicy = 'fail-fast' | 'latest-wins' | 'queue';

type Rec = Record<string, unknown>;

/** A heartbeat: when it left, and the activity state when one is known. */
export interface BeatPayload {
  ts: number;
  act?: 'active' | 'idle';
}

/** One message of the outbox, as it goes out. */
export interface SendPayload extends Rec {
  convId: string;
  clientMessageId: string;
  type: string;
  body: string;
}

/** How far I received or read a conversation. */
export interface SeqMarkPayload {
  convId: string;
  upToSeq: number;
}

/** The conversation an event is about. */
export interface ConvPayload {
  convId: string;
}

/** A reaction of mine added or taken back. */
export interface ReactPayload {
  convId: string;
  messageId: string;
  emoji: string;
  op: 'add' | 'remove';
}

/** A new text of a message of mine, with the people it mentions. */
export interface EditPayload {
  convId: string;
  messageId: string;
  body: string;
  mentions?: unknown[];
}

/** A message of mine deleted for everyone. */
export interface DeletePayload {
  convId: string;
  messageId: string;
}

/** The people whose presence I follow. */
export interface PresenceSubPayload {
  userIds: string[];
}

/** The call an event is about. */
export interface CallPayload {
  callId: string;
}

/** A call event that names this device. */
export interface CallDevicePayload extends CallPayload {
  deviceId: string;
}

/** My invitation to a call. */
export interface CallInvitePayload extends CallPayload {
  convId: string;
  media: 'audio' | 'video';
}

/** An invitation declined, by me or by the client on my behalf. */
export interface CallDeclinePayload extends CallDevicePayload {
  reason: 'user' | 'auto';
}

/** A request to share the screen or turn on video, or my answer to the peer's. */
export interface CallUpgradePayload extends CallPayload {
  source?: 'screen';
  accept?: boolean;
}

/** My media state, or a request that the peer restart ICE. */
export interface CallMediaPayload extends CallPayload {
  muted?: boolean;
  cameraOn?: boolean;
  screenOn?: boolean;
  mediaError?: string;
  iceRestartRequest?: true;
}

/** The call whose state the server is asked for, or none for any call of mine. */
export type CallSyncPayload = CallPayload | Record<string, never>;

/** The quality report of a call, within its size cap, with the core's version. */
export type CallReportPayload = Rec;

/** A telephone number dialled. */
export interface CallDialPayload extends CallPayload {
  toNumber: string;
  media: 'audio';
}

/** A key pressed during a telephone call. */
export interface CallDtmfPayload extends CallPayload {
  digit: string;
}

/** A telephone call put on hold or taken off it. */
export interface CallHoldPayload extends CallPayload {
  on: boolean;
}

/** A telephone call handed to a colleague, at once or after a consultation. */
export interface CallTransferPayload extends CallPayload {
  targetUserId: string;
  mode: 'blind' | 'attended';
  consultCallId?: string;
}

/** A description of this side's peer connection. */
export interface RtcSdpPayload extends CallPayload {
  sdp: string;
}

/** A candidate of this side's peer connection. */
export interface RtcIcePayload extends CallPayload {
  candidate: unknown;
}

/** Marks a payload type on an entry; the value is never read. */
function sent<P>() {
  return <Policy extends EmitPolicy>(policy: Policy, options: { volatile?: true } = {}) => ({
    policy,
    volatile: options.volatile === true,
    payload: undefined as P | undefined,
  });
}

/**
 * Every event the client sends, with its policy and payload. A volatile event goes without an
 * acknowledgement while connected; its policy still decides what happens while offline.
 */
export const CLIENT_EVENTS = {
  hb: sent<BeatPayload>()('fail-fast', { volatile: true }),
  'msg:send': sent<SendPayload>()('queue'),
  'msg:read': sent<SeqMarkPayload>()('latest-wins'),
  'msg:delivered': sent<SeqMarkPayload>()('latest-wins'),
  'msg:react': sent<ReactPayload>()('fail-fast'),
  'msg:edit': sent<EditPayload>()('fail-fast'),
  'msg:delete': sent<DeletePayload>()('fail-fast'),
  'conv:join': sent<ConvPayload>()('fail-fast'),
  'conv:leave': sent<ConvPayload>()('fail-fast'),
  'typing:start': sent<ConvPayload>()('latest-wins', { volatile: true }),
  'typing:stop': sent<ConvPayload>()('latest-wins', { volatile: true }),
  'presence:sub': sent<PresenceSubPayload>()('latest-wins'),
  'call:invite': sent<CallInvitePayload>()('fail-fast'),
  'call:ringing': sent<CallPayload>()('fail-fast'),
  'call:accept': sent<CallDevicePayload>()('fail-fast'),
  'call:decline': sent<CallDeclinePayload>()('fail-fast'),
  'call:cancel': sent<CallDevicePayload>()('fail-fast'),
  'call:end': sent<CallPayload>()('fail-fast'),
  'call:upgrade': sent<CallUpgradePayload>()('fail-fast'),
  'call:media': sent<CallMediaPayload>()('fail-fast'),
  'call:hb': sent<CallPayload>()('fail-fast'),
  'call:sync': sent<CallSyncPayload>()('fail-fast'),
  'call:report': sent<CallReportPayload>()('latest-wins'),
  'call:dial': sent<CallDialPayload>()('fail-fast'),
  'call:dtmf': sent<CallDtmfPayload>()('fail-fast'),
  'call:hold': sent<CallHoldPayload>()('fail-fast'),
  'call:transfer': sent<CallTransferPayload>()('fail-fast'),
  'rtc:offer': sent<RtcSdpPayload>()('fail-fast'),
  'rtc:answer': sent<RtcSdpPayload>()('fail-fast'),
  'rtc:ice': sent<RtcIcePayload>()('fail-fast'),
} as const;

type Table = typeof CLIENT_EVENTS;

/** The name of an event the client sends. */
export type ClientEventName = keyof Table;

/** The payload of each event the client sends. */
export type ClientEvents = { [E in ClientEventName]: NonNullable<Table[E]['payload']> };

/**
 * The events the interface emits itself: all but the outbox's `msg:send` and the heartbeat's
 * `hb`, which the core sends on its own.
 */
export type EmittedEvent = Exclude<ClientEventName, 'msg:send' | 'hb'>;
