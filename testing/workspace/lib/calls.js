// Call routing beyond the basic relay: WebRTC signalling only between the two media endpoints of
// a known call (the caller's socket that invited and the callee's socket that answered), glare
// settled with GLARE_LOST to the loser before the winner's invitation reaches it, and control
// routes that script call faults (forget a call, drop a user's sockets and refuse their return
// for a while).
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

// The invitation of both parties at once: the call placed first stands. The loser's attempt is
// refused with GLARE_LOST, and the winner's invitation is delivered to the loser's socket again
// after that answer, so the loser has ended its own attempt by the time it rings, whatever it
// made of a copy that crossed its own invitation.
function withGlare(original) {
  return function callInvite(rec, user, p = {}) {
    try {
      return original.call(this, rec, user, p);
    } catch (e) {
      if (!(e instanceof AckError) || e.code !== 'GLARE_LOST') throw e;
      const winner = this.currentCallOf(user.userId);
      if (winner) {
        winner.glareLoser = user.userId;
        const caller = this.ws.users.get(winner.callerId);
        const invite = { callId: winner.callId, convId: winner.convId, media: winner.media, fromUserId: winner.callerId, fromName: caller?.name };
        // After the acknowledgement has gone out on the same socket.
        setImmediate(() => {
          if (winner.state === 'ringing' && this.sockets.has(rec.id)) this.emit(rec, 'call:invite', invite);
        });
      }
      throw e;
    }
  };
}

// The loser of a glare may have received the winner's invitation while its own was still open and
// declined it as busy; that automatic decline is answered and dropped, so the winner's call rings.
function withGlareDecline(original) {
  return function callDecline(rec, user, p = {}) {
    const call = this.ws.calls.get(p.callId);
    if (call && call.state === 'ringing' && call.glareLoser === user.userId && p.reason === 'auto') {
      this.log.add({ kind: 'rt', dir: 'glare-decline-dropped', socketId: rec.id, userId: user.userId, callId: call.callId });
      return undefined;
    }
    return original.call(this, rec, user, p);
  };
}

/** Installs the call routing on the realtime server and returns its control routes. */
export function installCallRouting(server) {
  const { rt, ws, faults } = server;
  rt.relay = relay;
  rt.callInvite = withGlare(rt.callInvite);
  rt.callDecline = withGlareDecline(rt.callDecline);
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
