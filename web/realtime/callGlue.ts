// The call layer's seam to the realtime core: the call signalling module registers its handlers
// here once, and the store's bootstrap hands them to the core with the other handlers, so neither
// needs the other's module.
import type { RealtimeHandlers } from './realtimeService';
import type { CallSignal, EventsOf, RtcSignal } from './serverEvents';

type RtcKind = 'offer' | 'answer' | 'ice';

/** What the call layer registers: each call event by its name, the peer connection's by its kind. */
export interface CallHandlers {
  onCallEvent(event: EventsOf<'onCallEvent'>, payload: CallSignal): void;
  onPstnEvent(event: EventsOf<'onPstnEvent'>, payload: CallSignal): void;
  onRtc(kind: RtcKind, payload: RtcSignal): void;
  onCallMedia(payload: CallSignal): void;
}

const RTC_KINDS: Record<EventsOf<'onRtc'>, RtcKind> = {
  'rtc:offer': 'offer',
  'rtc:answer': 'answer',
  'rtc:ice': 'ice',
};

const ignore = () => {};
// Per window, not per session: main's call wiring registers once when it is installed, and the
// call layer keeps its own per-call state.
let registered: CallHandlers = { onCallEvent: ignore, onPstnEvent: ignore, onRtc: ignore, onCallMedia: ignore };

/** Sets the handlers that receive the server's call events. */
export function registerCallHandlers(handlers: Partial<CallHandlers>): void {
  registered = { ...registered, ...handlers };
}

/** The call handlers for the realtime core; each forwards to whatever is registered when the event arrives. */
export function callRealtimeHandlers(): Pick<
  RealtimeHandlers,
  'onCallEvent' | 'onPstnEvent' | 'onRtc' | 'onCallMedia'
> {
  return {
    onCallEvent: (payload, event) => registered.onCallEvent(event, payload),
    onPstnEvent: (payload, event) => registered.onPstnEvent(event, payload),
    onRtc: (payload, event) => registered.onRtc(RTC_KINDS[event], payload),
    onCallMedia: (payload) => registered.onCallMedia(payload),
  };
}
