// The telephone bridge of the test workspace: the server side of telephone calls, driven by the
// tests. It answers call:dial, call:dtmf, call:hold and call:transfer as a script says, records
// what the client sent, sends call:pstn_* events on request, and hands the client's WebRTC
// signalling of a telephone call to the tests (which answer the media with a peer of their own)
// through control routes.
import { randomUUID } from 'node:crypto';
import { AckError, HttpError } from './errors.js';

const FINAL_KINDS = new Set(['answered_elsewhere', 'cancelled', 'remote_hangup', 'transferred', 'failed']);
const MAX_WAIT_MS = 30000;

function defaultScript() {
  return {
    // null: place the call; a code: refuse call:dial with it; "USE_INTERNAL" with internalUserId.
    dialRefuse: null,
    internalUserId: null,
    // ms after call:dial at which progress is sent; null: never by itself.
    progressMs: 50,
    // ms after progress at which the call is answered; null: only when a test says so.
    answerMs: null,
    holdRefuse: null,
    // "accept", "refuse" or "timeout" for each transfer mode, and the refusal's code.
    transfer: { blind: 'accept', attended: 'accept' },
    transferRefuseCode: 'TRANSFER_TARGET_UNAVAILABLE',
    status: {},
  };
}

/** Installs the bridge on the realtime server and returns its control routes. */
export function installPstnBridge(server) {
  const { rt, ws } = server;
  let script = defaultScript();
  const waiters = new Set();
  const pstnCalls = () => [...ws.calls.values()].filter((c) => c.pstn);

  const wake = () => {
    for (const w of [...waiters]) w();
  };
  const socketOf = (call) => (call.socketId && rt.sockets.get(call.socketId)) || null;
  const toCall = (call, event, payload) => {
    const rec = socketOf(call);
    if (rec) rt.emit(rec, event, payload);
    else rt.toUserSockets(call.userId, event, payload);
  };
  const later = (ms, fn) => {
    if (ms === null || ms === undefined) return;
    const t = setTimeout(fn, ms);
    t.unref?.();
  };

  function update(call, kind, code) {
    if (call.state === 'ended') return false;
    if (kind === 'answered') {
      call.state = 'active';
      call.answeredAt = Date.now();
    }
    if (FINAL_KINDS.has(kind)) {
      call.state = 'ended';
      call.outcome = kind;
    }
    const payload = { callId: call.callId, kind };
    if (code !== undefined) payload.code = code;
    toCall(call, 'call:pstn_update', payload);
    wake();
    return true;
  }

  function telephony(user) {
    if (!user.pstnEnabled) throw new AckError('PSTN_DISABLED');
  }

  function ownCall(user, callId) {
    const call = ws.calls.get(callId);
    if (!call || !call.pstn || call.state === 'ended') throw new AckError('CALL_NOT_FOUND');
    if (call.userId !== user.userId) throw new AckError('NOT_IN_CALL');
    return call;
  }

  function newCall(user, fields) {
    const call = {
      pstn: true, media: 'audio', state: 'ringing', startedAt: Date.now(), answeredAt: null, outcome: null,
      userId: user.userId, socketId: null, callerId: null, calleeId: null,
      dtmf: [], holds: [], transfers: [], signals: [], held: false, endedByClient: null,
      ...fields,
    };
    // currentCallOf and partyCall of the realtime server find the call through these two.
    if (call.direction === 'out') call.callerId = user.userId;
    else call.calleeId = user.userId;
    ws.calls.set(call.callId, call);
    return call;
  }

  const handlers = {
    'call:dial'(rec, user, p = {}) {
      telephony(user);
      if (typeof p.callId !== 'string' || !p.callId || typeof p.toNumber !== 'string' || !p.toNumber) throw new AckError('VALIDATION_FAILED');
      if (ws.calls.has(p.callId)) throw new AckError('CALL_EXISTS');
      if (script.dialRefuse === 'USE_INTERNAL') throw new AckError('USE_INTERNAL', { fields: { targetUserId: script.internalUserId } });
      if (script.dialRefuse) throw new AckError(script.dialRefuse);
      const call = newCall(user, { callId: p.callId, direction: 'out', number: p.toNumber, socketId: rec.id });
      wake();
      later(script.progressMs, () => {
        if (call.state !== 'ringing' || !update(call, 'progress')) return;
        later(script.answerMs, () => call.state === 'ringing' && update(call, 'answered'));
      });
      return undefined;
    },
    'call:dtmf'(rec, user, p = {}) {
      const call = ownCall(user, p.callId);
      if (typeof p.digit !== 'string' || !/^[0-9*#]$/.test(p.digit)) throw new AckError('VALIDATION_FAILED');
      call.dtmf.push(p.digit);
      wake();
      return undefined;
    },
    'call:hold'(rec, user, p = {}) {
      const call = ownCall(user, p.callId);
      if (script.holdRefuse) throw new AckError(script.holdRefuse);
      call.held = p.on === true;
      call.holds.push(call.held);
      wake();
      return undefined;
    },
    'call:transfer'(rec, user, p = {}) {
      const call = ownCall(user, p.callId);
      const mode = p.mode === 'attended' ? 'attended' : p.mode === 'blind' ? 'blind' : null;
      const target = ws.users.get(p.targetUserId);
      if (!mode || !target || target.tenant !== user.tenant || target.userId === user.userId) throw new AckError('VALIDATION_FAILED');
      call.transfers.push({ mode, targetUserId: target.userId, consultCallId: p.consultCallId ?? null });
      wake();
      const how = script.transfer[mode] ?? 'accept';
      if (how === 'refuse') throw new AckError(script.transferRefuseCode);
      if (how === 'timeout') return undefined;
      if (mode === 'blind') {
        later(50, () => update(call, 'transferred'));
        return undefined;
      }
      // The call moves to the colleague, who gets it as a hand-over.
      call.userId = target.userId;
      call.socketId = null;
      call.callerId = call.direction === 'out' ? target.userId : null;
      call.calleeId = call.direction === 'out' ? null : target.userId;
      call.state = 'connecting';
      rt.toUserSockets(target.userId, 'call:pstn_handover', { callId: call.callId, fromNumber: call.number, fromUserId: user.userId });
      return undefined;
    },
  };
  for (const [event, fn] of Object.entries(handlers)) rt.handlers[event] = { ack: true, fn };

  // Telephone calls end, are answered and carry signalling here instead of between two users.
  const wrap = (name, fn) => {
    const original = rt[name];
    rt[name] = function (rec, user, p = {}, ...rest) {
      const call = ws.calls.get(p.callId);
      if (!call || !call.pstn) return original.call(this, rec, user, p, ...rest);
      return fn(call, rec, user, p, ...rest);
    };
  };
  const endByClient = (how) => (call, rec, user) => {
    ownCall(user, call.callId);
    call.state = 'ended';
    call.outcome = how;
    call.endedByClient = how;
    wake();
    return undefined;
  };
  wrap('callEnd', endByClient('ended'));
  wrap('callCancel', endByClient('cancelled'));
  wrap('callDecline', endByClient('declined'));
  wrap('callRinging', () => undefined);
  wrap('callAccept', (call, rec, user) => {
    ownCall(user, call.callId);
    if (call.state !== 'ringing') throw new AckError('CALL_NOT_RINGING');
    call.state = 'active';
    call.answeredAt = Date.now();
    call.socketId = rec.id;
    wake();
    return undefined;
  });
  const relay = rt.relay;
  rt.relay = function (rec, user, event, p = {}) {
    const call = ws.calls.get(p.callId);
    if (!call || !call.pstn) return relay.call(this, rec, user, event, p);
    ownCall(user, call.callId);
    if (!call.socketId) call.socketId = rec.id;
    call.signals.push({ n: call.signals.length + 1, kind: event.slice('rtc:'.length), sdp: p.sdp, candidate: p.candidate });
    wake();
    return undefined;
  };

  ws.pstnStatus = (user) => {
    if (!user.pstnEnabled) throw new HttpError(404, 'PSTN_NOT_CONFIGURED', 'Telefon hattı tanımlı değil');
    return {
      extension: user.extension ?? null,
      extensionDialingEnabled: true,
      trunkState: 'REGED',
      number: { e164: '+902125550100', label: 'Merkez', shared: false },
      ...script.status,
    };
  };

  const reset = server.reset;
  server.reset = (...args) => {
    script = defaultScript();
    return reset(...args);
  };

  const callOr404 = (callId) => {
    const call = ws.calls.get(callId);
    if (!call || !call.pstn) throw Object.assign(new Error('no such telephone call'), { status: 404 });
    return call;
  };
  const view = ({ timer, signals, ...c }) => ({ ...c, signals: signals.length });

  // Waits until test() gives a value or the time is up.
  const waitFor = (test, timeoutMs) =>
    new Promise((resolve) => {
      const first = test();
      if (first) return resolve(first);
      const done = (v) => {
        waiters.delete(check);
        clearTimeout(timer);
        resolve(v);
      };
      const check = () => {
        const v = test();
        if (v) done(v);
      };
      const timer = setTimeout(() => done(null), Math.min(Number(timeoutMs) || 5000, MAX_WAIT_MS));
      waiters.add(check);
    });

  return {
    // Changes the script: any of the fields of defaultScript, merged.
    'POST /pstn/script': (b) => {
      script = { ...script, ...b, transfer: { ...script.transfer, ...(b.transfer || {}) }, status: { ...script.status, ...(b.status || {}) } };
      return { ok: true };
    },
    'GET /pstn/calls': () => ({ items: pstnCalls().map(view) }),
    // The newest telephone call, optionally of one user, once one exists.
    'GET /pstn/calls/wait': async (b, p, q) => {
      const call = await waitFor(() => pstnCalls().filter((c) => !q.userId || c.userId === q.userId).at(-1), q.timeoutMs);
      if (!call) throw Object.assign(new Error('no telephone call in time'), { status: 408 });
      return view(call);
    },
    'GET /pstn/calls/:id': (b, p) => view(callOr404(p.id)),
    // The client's signals of a call after number `after`, waiting up to timeoutMs for one.
    'GET /pstn/calls/:id/signals': async (b, p, q) => {
      const call = callOr404(p.id);
      const after = Number(q.after) || 0;
      const items = await waitFor(() => {
        const list = call.signals.filter((s) => s.n > after);
        return list.length ? list : null;
      }, q.timeoutMs);
      return { items: items ?? [] };
    },
    // A signal of the far end for the client: an answer, an offer or a candidate.
    'POST /pstn/calls/:id/signals': (b, p) => {
      const call = callOr404(p.id);
      if (!['offer', 'answer', 'ice'].includes(b.kind)) throw Object.assign(new Error('kind must be offer, answer or ice'), { status: 400 });
      const payload = { callId: call.callId };
      if (b.sdp !== undefined) payload.sdp = b.sdp;
      if (b.candidate !== undefined) payload.candidate = b.candidate;
      toCall(call, `rtc:${b.kind}`, payload);
      return { ok: true };
    },
    // One call:pstn_update for the call (progress, answered, remote_hangup, failed with code, ...).
    'POST /pstn/calls/:id/update': (b, p) => ({ sent: update(callOr404(p.id), b.kind, b.code) }),
    // A telephone call rings at a user.
    'POST /pstn/incoming': (b) => {
      const user = ws.users.get(b.userId);
      if (!user) throw Object.assign(new Error('no such user'), { status: 404 });
      const fromNumber = b.fromNumber || '+905321234567';
      const call = newCall(user, { callId: b.callId || `pstn-${randomUUID()}`, direction: 'in', number: fromNumber });
      const invite = { callId: call.callId, fromNumber };
      for (const k of ['fromDisplay', 'toLabel', 'transfer']) if (b[k] !== undefined) invite[k] = b[k];
      rt.toUserSockets(user.userId, 'call:pstn_invite', invite);
      return { callId: call.callId };
    },
  };
}
