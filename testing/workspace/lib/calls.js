// Call routing beyond the basic relay: WebRTC signalling only between the two media endpoints of
// a known call (the caller's socket that invited and the callee's socket that answered), and
// control routes that script call faults (forget a call, drop a user's sockets and refuse their
// return for a while).
import { AckError } from './errors.js';

// Forwards one signal from one media endpoint of the call to the other; any other sender, or a
// call whose callee has not answered yet, is refused.
function relay(rec, user, event, p = {}) {
  const call = this.partyCall(user, p.callId);
  const fromCaller = rec.id === call.callerSocket && user.userId === call.callerId;
  const fromCallee = rec.id === call.calleeSocket && user.userId === call.calleeId;
  if (!fromCaller && !fromCallee) throw new AckError('NOT_MEDIA_ENDPOINT');
  const target = this.sockets.get(fromCaller ? call.calleeSocket : call.callerSocket);
  if (!target) throw new AckError('PEER_NOT_CONNECTED');
  const { callId, ...rest } = p;
  this.emit(target, event, { callId, ...rest });
  return undefined;
}

/** Installs the call routing on the realtime server and returns its control routes. */
export function installCallRouting(server) {
  const { rt, ws, faults } = server;
  rt.relay = relay;
  const refusals = new Set();
  return {
    // The server forgets the call, as after a restart: later signals for it are CALL_NOT_FOUND.
    'POST /calls/forget': (b) => {
      const call = ws.calls.get(b.callId);
      if (!call) return { forgotten: false };
      clearTimeout(call.timer);
      ws.calls.delete(b.callId);
      return { forgotten: true };
    },
    // Drops the user's sockets and refuses their handshakes for refuseMs.
    'POST /calls/drop-user': (b) => {
      const fault = { userId: b.userId, code: b.code || 'SERVER_SHUTTING_DOWN', times: 0 };
      faults.handshake.push(fault);
      const timer = setTimeout(() => {
        refusals.delete(timer);
        const i = faults.handshake.indexOf(fault);
        if (i >= 0) faults.handshake.splice(i, 1);
      }, Math.max(0, Number(b.refuseMs) || 0));
      timer.unref?.();
      refusals.add(timer);
      return { closed: rt.closeSockets({ userId: b.userId }, b.mode || 'transport') };
    },
  };
}
