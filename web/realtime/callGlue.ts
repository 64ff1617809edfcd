// The call layer's seam to the realtime core: the call signalling module registers its handlers
// here once, and the store's bootstrap hands them to the core with the other handlers, so neither
// needs the other's module.
import type { RealtimeHandlers } from './realtimeService';

type CallHandlers = Pick<RealtimeHandlers, 'onCallEvent' | 'onPstnEvent' | 'onRtc' | 'onCallMedia'>;

const ignore = () => {};
let registered: CallHandlers = { onCallEvent: ignore, onPstnEvent: ignore, onRtc: ignore, onCallMedia: ignore };

/** Sets the handlers that receive the server's call events. */
export function registerCallHandlers(handlers: Partial<CallHandlers>): void {
  registered = { ...registered, ...handlers };
}

/** The call handlers for the realtime core; each forwards to whatever is registered when the event arrives. */
export function callRealtimeHandlers(): CallHandlers {
  return {
    onCallEvent: (event, payload) => registered.onCallEvent(event, payload),
    onPstnEvent: (event, payload) => registered.onPstnEvent(event, payload),
    onRtc: (kind, payload) => registered.onRtc(kind, payload),
    onCallMedia: (payload) => registered.onCallMedia(payload),
  };
}
