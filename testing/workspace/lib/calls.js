// Call routing beyond the basic relay: WebRTC signalling only between the two media endpoints of
// a known call (the caller's socket that invited and the callee's socket that answered), and
// control routes that script call faults (forget a call, drop a user's sockets and refuse their
// return for a while).
import { AckError } from './errors.js';

// The socket of one side's media endpoint. An endpoint whose socket is gone is taken over by a
// new socket of the same user and device: the device reconnected, and its call goes on.
function endpoint(rt, call, side, candidate) {
  const key = `${side}Socket`;
  if (rt.sockets.has(call[key]) || !call[`${side}Device`]) return rt.sockets.get(call[key]) ?? null;
  const back = candidate ? [candidate] : [...rt.sockets.values()];
  const rec = back.find((r) => r.userId === call[`${side}Id`] && r.deviceId === call[`${side}Device`]);
  if (rec) call[key] = rec.id;
  return rec ?? null;
}

// Forwards one signal from one media endpoint of the call to the other; any other sender, or a
// call whose callee has not answered yet, is refused.
function relay(rec, user, event, p = {}) {
  const call = this.partyCall(user, p.callId);
  const fromCaller = user.userId === call.callerId && endpoint(this, call, 'caller', rec)?.id === rec.id;
  const fromCallee = user.userId === call.calleeId && endpoint(this, call, 'callee', rec)?.id === rec.id;
  if (!fromCaller && !fromCallee) throw new AckError('NOT_MEDIA_ENDPOINT');
  const target = endpoint(this, call, fromCaller ? 'callee' : 'caller', null);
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
