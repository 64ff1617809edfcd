// Socket.IO realtime on the workspace host: handshake, conn:ready, heartbeats, acknowledged
// client events, fan-out to members' sockets, calls and the rtc:* relay between call parties.
import { randomUUID } from 'node:crypto';
import { Server } from 'socket.io';
import { AckError, HttpError } from './errors.js';

export const PROTOCOL_VERSION = 1;

const PSTN_EVENTS = ['call:dial', 'call:dtmf', 'call:hold', 'call:transfer'];

export class Realtime {
  constructor({ httpServer, ws, log, faults, appOrigins, heartbeatMs = 25000, pingIntervalMs, pingTimeoutMs }) {
    this.ws = ws;
    this.log = log;
    this.faults = faults;
    this.heartbeatMs = heartbeatMs;
    this.sockets = new Map(); // socket id -> record
    this.io = new Server(httpServer, {
      cors: { origin: appOrigins, credentials: true, methods: ['GET', 'POST'] },
      pingInterval: pingIntervalMs ?? 25000,
      pingTimeout: pingTimeoutMs ?? 20000,
      maxHttpBufferSize: 1e6,
    });
    this.io.use((socket, next) => this.handshake(socket, next));
    this.io.on('connection', (socket) => this.onConnection(socket));
    ws.hub = {
      toUser: (userId, event, payload, opts) => this.toUser(userId, event, payload, opts),
      isOnline: (userId) => [...this.sockets.values()].some((r) => r.userId === userId),
      deviceConnected: (deviceId) => [...this.sockets.values()].some((r) => r.deviceId === deviceId),
      closeDevice: (deviceId, event, payload) => this.closeDevice(deviceId, event, payload),
      presenceChanged: (userId) => this.presenceChanged(userId),
      toTenant: (slug, event, payload) => {
        for (const rec of this.sockets.values()) if (rec.tenant === slug) this.emit(rec, event, payload);
      },
    };
  }

  // ---------- faults ----------

  static takeFault(list, pred) {
    const i = list.findIndex(pred);
    if (i < 0) return null;
    const f = list[i];
    if (f.times > 0 && --f.times === 0) list.splice(i, 1);
    return f;
  }

  static matchesSocket(f, rec) {
    return (!f.socketId || f.socketId === rec.id) && (!f.userId || f.userId === rec.userId) && (!f.deviceId || f.deviceId === rec.deviceId);
  }

  // ---------- handshake ----------

  handshake(socket, next) {
    const headers = socket.handshake.headers;
    const host = String(headers.host || '').toLowerCase();
    const auth = socket.handshake.auth || {};
    this.log.add({ kind: 'rt', dir: 'handshake', socketId: socket.id, host, headers: { ...headers }, auth: { ...auth }, transport: socket.conn.transport.name });
    const refuse = (code, message, reason) => {
      const err = new Error(message || code);
      err.data = reason === undefined ? { code } : { code, reason };
      this.log.add({ kind: 'rt', dir: 'refused', socketId: socket.id, code, reason });
      next(err);
    };
    const fault = Realtime.takeFault(this.faults.handshake, (f) => !f.userId || f.userId === this.userOfToken(auth.token));
    if (fault && fault.code) return refuse(fault.code, fault.message, fault.reason);
    socket.data.readyFault = fault;
    const tenant = this.ws.tenantByHost(host.split(':')[0]);
    if (!tenant) return refuse('TENANT_NOT_FOUND', 'Çalışma alanı bulunamadı');
    if (auth.protocol !== PROTOCOL_VERSION) return refuse('PROTOCOL_UNSUPPORTED', `Protokol ${PROTOCOL_VERSION} gerekli`);
    let session;
    try {
      session = this.ws.authenticate(tenant, typeof auth.token === 'string' ? auth.token : null);
    } catch (e) {
      if (e instanceof HttpError) {
        const code = e.code === 'TOKEN_EXPIRED' ? 'UNAUTHORIZED' : e.code;
        return refuse(code, e.code === 'TOKEN_EXPIRED' ? 'jwt expired' : e.message, e.code === 'TENANT_SUSPENDED' ? 'suspended' : undefined);
      }
      return next(e);
    }
    socket.data.session = { tenant, ...session, deviceType: auth.device && auth.device.type };
    next();
  }

  userOfToken(t) {
    const rec = typeof t === 'string' ? this.ws.accessTokens.get(t) : null;
    return rec ? rec.userId : undefined;
  }

  // ---------- connection ----------

  onConnection(socket) {
    const { tenant, user, device, token } = socket.data.session;
    const wasOnline = this.ws.hub.isOnline(user.userId);
    const rec = {
      id: socket.id,
      socket,
      sessionId: `s_${randomUUID()}`,
      tenant: tenant.slug,
      userId: user.userId,
      deviceId: device ? device.id : null,
      token,
      presenceSubs: new Set(),
      joined: new Set(),
      connectedAt: Date.now(),
    };
    this.sockets.set(socket.id, rec);
    this.log.add({ kind: 'rt', dir: 'connect', socketId: socket.id, userId: rec.userId, deviceId: rec.deviceId, transport: socket.conn.transport.name });
    socket.conn.on('upgrade', (t) => this.log.add({ kind: 'rt', dir: 'upgrade', socketId: socket.id, transport: t.name }));

    socket.onAny((event, ...args) => {
      const payload = typeof args[0] === 'function' ? undefined : args[0];
      this.log.add({ kind: 'rt', dir: 'in', socketId: socket.id, userId: rec.userId, event, payload });
      if (!this.handlers[event]) {
        const cb = args.find((a) => typeof a === 'function');
        if (cb) cb({ ok: false, code: 'UNSUPPORTED_EVENT', retryable: false });
      }
    });
    for (const [event, h] of Object.entries(this.handlers)) {
      socket.on(event, (...args) => this.dispatch(rec, event, h, args));
    }
    socket.on('disconnect', (reason) => this.onDisconnect(rec, reason));

    const readyFault = socket.data.readyFault;
    const sendReady = () => {
      if (!socket.connected) return;
      this.emit(rec, 'conn:ready', { sessionId: rec.sessionId, protocol: PROTOCOL_VERSION, tokenTtl: this.ws.tokenTtl(token), heartbeatMs: this.heartbeatMs });
    };
    if (readyFault && readyFault.skipReady) {
      // the client's confirmation time-out is the point of this fault
    } else if (readyFault && readyFault.readyDelayMs) setTimeout(sendReady, readyFault.readyDelayMs);
    else sendReady();
    if (!wasOnline) this.presenceChanged(user.userId);
  }

  onDisconnect(rec, reason) {
    this.sockets.delete(rec.id);
    this.log.add({ kind: 'rt', dir: 'disconnect', socketId: rec.id, userId: rec.userId, reason });
    if (!this.ws.hub.isOnline(rec.userId)) {
      const u = this.ws.users.get(rec.userId);
      if (u) u.lastSeen = Date.now();
      this.presenceChanged(rec.userId);
    }
  }

  // Sends one event to one socket and records it.
  emit(rec, event, payload) {
    this.log.add({ kind: 'rt', dir: 'out', socketId: rec.id, userId: rec.userId, event, payload });
    if (payload === undefined) rec.socket.emit(event);
    else rec.socket.emit(event, payload);
  }

  toUser(userId, event, payload, { exceptSocket, seq, convId } = {}) {
    for (const rec of this.sockets.values()) {
      if (rec.userId !== userId || rec.id === exceptSocket) continue;
      if (event === 'msg:new' && this.withheld(rec, convId, seq)) continue;
      this.emit(rec, event, typeof payload === 'function' ? payload(userId) : payload);
    }
  }

  withheld(rec, convId, seq) {
    const f = this.faults.withhold.find((w) => Realtime.matchesSocket(w, rec) && (!w.convId || w.convId === convId) && (w.seqs || []).includes(seq));
    if (!f) return false;
    this.log.add({ kind: 'rt', dir: 'withheld', socketId: rec.id, userId: rec.userId, event: 'msg:new', convId, seq });
    if (f.times > 0 && --f.times === 0) this.faults.withhold.splice(this.faults.withhold.indexOf(f), 1);
    return true;
  }

  closeDevice(deviceId, event, payload) {
    for (const rec of [...this.sockets.values()]) {
      if (rec.deviceId !== deviceId) continue;
      if (event) this.emit(rec, event, payload);
      rec.socket.disconnect(true);
    }
  }

  presenceChanged(userId) {
    const p = this.ws.presenceOf(userId);
    for (const rec of this.sockets.values()) if (rec.presenceSubs.has(userId)) this.emit(rec, 'presence:update', p);
  }

  // Closes sockets chosen by the control channel: mode "transport" drops the transport under the
  // socket (the client sees "transport close"), mode "server" disconnects it from the server side.
  closeSockets(filter = {}, mode = 'transport') {
    let n = 0;
    for (const rec of [...this.sockets.values()]) {
      if (!Realtime.matchesSocket(filter, rec)) continue;
      if (mode === 'server') rec.socket.disconnect(true);
      else rec.socket.conn.close();
      n++;
    }
    return n;
  }

  listSockets() {
    return [...this.sockets.values()].map((r) => ({
      id: r.id, sessionId: r.sessionId, tenant: r.tenant, userId: r.userId, deviceId: r.deviceId,
      transport: r.socket.conn.transport.name, connectedAt: new Date(r.connectedAt).toISOString(),
      joined: [...r.joined], presenceSubs: [...r.presenceSubs],
    }));
  }

  // Pushes an arbitrary server event: to one socket, a user's sockets, a conversation's members or all.
  push({ event, payload, socketId, userId, convId, all }) {
    let n = 0;
    const members = convId ? this.ws.conversations.get(convId)?.members : null;
    for (const rec of this.sockets.values()) {
      const hit = all || (socketId && rec.id === socketId) || (userId && rec.userId === userId) || (members && members.has(rec.userId));
      if (!hit) continue;
      this.emit(rec, event, payload);
      n++;
    }
    return n;
  }

  // ---------- dispatch ----------

  async dispatch(rec, event, handler, args) {
    let [payload, cb] = args;
    if (typeof payload === 'function') {
      cb = payload;
      payload = undefined;
    }
    const body = payload && typeof payload === 'object' ? payload : {};
    const user = this.ws.users.get(rec.userId);
    if (!handler.ack) {
      try {
        handler.fn.call(this, rec, user, body);
      } catch {
        /* events without acknowledgement have no way to report a refusal */
      }
      return;
    }
    const fault = Realtime.takeFault(
      this.faults.ack,
      (f) => (!f.event || f.event === event) && Realtime.matchesSocket(f, rec) && (!f.payloadIncludes || JSON.stringify(body).includes(f.payloadIncludes)),
    );
    let envelope;
    if (fault && fault.mode === 'refuse') {
      envelope = { ok: false, code: fault.code || 'INTERNAL', retryable: fault.retryable ?? false };
    } else if (rec.token.revoked || rec.token.expiresAt <= Date.now()) {
      envelope = { ok: false, code: 'SESSION_EXPIRED', retryable: true };
    } else {
      try {
        const data = handler.fn.call(this, rec, user, body);
        envelope = data === undefined ? { ok: true } : { ok: true, data };
      } catch (e) {
        if (e instanceof AckError || e instanceof HttpError) envelope = { ...e.fields, ok: false, code: e.code, retryable: e.retryable ?? false };
        else {
          envelope = { ok: false, code: 'INTERNAL', retryable: true };
          this.log.add({ kind: 'rt', dir: 'error', socketId: rec.id, event, error: String(e && e.stack) });
        }
      }
    }
    if (fault && fault.mode === 'drop') {
      this.log.add({ kind: 'rt', dir: 'ack-dropped', socketId: rec.id, userId: rec.userId, event, payload: envelope });
      return;
    }
    if (fault && fault.mode === 'delay') await new Promise((r) => setTimeout(r, fault.delayMs ?? 1000));
    this.log.add({ kind: 'rt', dir: 'ack', socketId: rec.id, userId: rec.userId, event, payload: envelope });
    if (typeof cb === 'function') cb(envelope);
  }

  get handlers() {
    if (this._handlers) return this._handlers;
    const ws = this.ws;
    const ack = (fn) => ({ ack: true, fn });
    const noAck = (fn) => ({ ack: false, fn });
    const h = {
      hb: noAck(function (rec, user, p) {
        const muted = this.faults.hbMute.find((f) => Realtime.matchesSocket(f, rec));
        if (muted) {
          this.log.add({ kind: 'rt', dir: 'hb-muted', socketId: rec.id, userId: rec.userId });
          return;
        }
        this.emit(rec, 'hb:ack', { ts: p.ts, tokenTtl: ws.tokenTtl(rec.token) });
      }),
      'msg:send': ack((rec, user, p) => ws.sendMessage(user, p)),
      'msg:read': ack((rec, user, p) => ws.readOrDelivered(user, 'read', p, { exceptSocket: rec.id })),
      'msg:delivered': ack((rec, user, p) => ws.readOrDelivered(user, 'delivered', p, { exceptSocket: rec.id })),
      'msg:react': ack((rec, user, p) => ws.react(user, p)),
      'msg:edit': ack((rec, user, p) => ws.editMessage(user, p)),
      'msg:delete': ack((rec, user, p) => ws.deleteMessage(user, p)),
      'conv:join': ack((rec, user, p) => {
        ws.convForEvent(user, p.convId);
        rec.joined.add(p.convId);
        return undefined;
      }),
      'conv:leave': ack((rec, user, p) => {
        rec.joined.delete(p.convId);
        return undefined;
      }),
      'typing:start': noAck(function (rec, user, p) { this.typing(rec, user, p, true); }),
      'typing:stop': noAck(function (rec, user, p) { this.typing(rec, user, p, false); }),
      'presence:sub': ack((rec, user, p) => {
        const ids = Array.isArray(p.userIds) ? p.userIds.filter((x) => typeof x === 'string').slice(0, 500) : null;
        if (!ids) throw new AckError('VALIDATION_FAILED');
        rec.presenceSubs = new Set(ids);
        return { presence: ids.filter((id) => ws.users.get(id)?.tenant === user.tenant).map((id) => ws.presenceOf(id)) };
      }),
      'call:invite': ack(function (rec, user, p) { return this.callInvite(rec, user, p); }),
      'call:ringing': ack(function (rec, user, p) { return this.callRinging(rec, user, p); }),
      'call:accept': ack(function (rec, user, p) { return this.callAccept(rec, user, p); }),
      'call:decline': ack(function (rec, user, p) { return this.callDecline(rec, user, p); }),
      'call:cancel': ack(function (rec, user, p) { return this.callCancel(rec, user, p); }),
      'call:end': ack(function (rec, user, p) { return this.callEnd(rec, user, p); }),
      'call:upgrade': ack(function (rec, user, p) { return this.callUpgrade(rec, user, p); }),
      'call:media': ack(function (rec, user, p) { return this.callMedia(rec, user, p); }),
      'call:hb': ack(function (rec, user, p) {
        this.partyCall(user, p.callId); // refuses an unknown or foreign call
        return undefined;
      }),
      'call:sync': ack(function (rec, user) { return this.callSync(user); }),
      'call:report': ack((rec, user, p) => {
        ws.reports.push({ userId: user.userId, at: Date.now(), report: p });
        return undefined;
      }),
      'rtc:offer': ack(function (rec, user, p) { return this.relay(rec, user, 'rtc:offer', p); }),
      'rtc:answer': ack(function (rec, user, p) { return this.relay(rec, user, 'rtc:answer', p); }),
      'rtc:ice': ack(function (rec, user, p) { return this.relay(rec, user, 'rtc:ice', p); }),
    };
    // Telephony is not set up on this workspace.
    for (const e of PSTN_EVENTS) h[e] = ack(() => { throw new AckError('PSTN_DISABLED'); });
    this._handlers = h;
    return h;
  }

  typing(rec, user, p, isTyping) {
    const c = this.ws.conversations.get(p.convId);
    if (!c || !c.members.has(user.userId)) return;
    for (const m of c.members.values()) {
      if (m.userId === user.userId) continue;
      this.toUser(m.userId, 'typing:update', { convId: c.id, userId: user.userId, isTyping });
    }
  }

  // ---------- calls ----------

  socketsOf(userId, except) {
    return [...this.sockets.values()].filter((r) => r.userId === userId && r.id !== except);
  }

  toUserSockets(userId, event, payload, except) {
    for (const r of this.socketsOf(userId, except)) this.emit(r, event, payload);
  }

  currentCallOf(userId) {
    for (const call of this.ws.calls.values()) {
      if (call.state !== 'ended' && (call.callerId === userId || call.calleeId === userId)) return call;
    }
    return null;
  }

  partyCall(user, callId) {
    const call = this.ws.calls.get(callId);
    if (!call || call.state === 'ended') throw new AckError('CALL_NOT_FOUND');
    if (call.callerId !== user.userId && call.calleeId !== user.userId) throw new AckError('NOT_IN_CALL');
    return call;
  }

  peerOf(call, userId) {
    return call.callerId === userId ? call.calleeId : call.callerId;
  }

  callInvite(rec, user, { callId, convId, media } = {}) {
    if (typeof callId !== 'string' || !callId || !['audio', 'video'].includes(media)) throw new AckError('VALIDATION_FAILED');
    const { c } = this.ws.convForEvent(user, convId);
    if (c.type !== 'direct') throw new AckError('GROUP_CALL_UNSUPPORTED');
    const existing = this.ws.calls.get(callId);
    if (existing) {
      if (existing.callerId === user.userId && existing.state !== 'ended') return { callId };
      throw new AckError('CALL_EXISTS');
    }
    const calleeId = [...c.members.keys()].find((id) => id !== user.userId);
    const theirs = this.currentCallOf(calleeId);
    if (theirs && theirs.state === 'ringing' && theirs.callerId === calleeId && theirs.calleeId === user.userId) {
      // Both sides called each other at once: the call placed first stands.
      throw new AckError('GLARE_LOST');
    }
    if (theirs && theirs.state === 'active') throw new AckError('BUSY');
    if (!this.ws.hub.isOnline(calleeId)) {
      // The attempt stays in the caller's history, as one nobody answered.
      const callee = this.ws.users.get(calleeId);
      this.ws.addCallHistory(user.userId, {
        callId, media, kind: 'p2p', startedAt: new Date().toISOString(), durationSeconds: 0, peerNumber: null, toLabel: null,
        direction: 'out', outcome: 'no_answer', peer: { userId: callee.userId, name: callee.name, title: callee.title },
      });
      throw new AckError('CALLEE_OFFLINE');
    }
    const call = {
      callId, convId: c.id, media, callerId: user.userId, callerSocket: rec.id, callerDevice: rec.deviceId, calleeId, calleeSocket: null, calleeDevice: null,
      state: 'ringing', startedAt: Date.now(), answeredAt: null, upgrade: null, outcome: null,
    };
    call.timer = setTimeout(() => this.ringTimeout(callId), this.ws.ringTimeoutMs);
    call.timer.unref?.();
    this.ws.calls.set(callId, call);
    this.toUserSockets(calleeId, 'call:invite', { callId, convId: c.id, media, fromUserId: user.userId, fromName: user.name });
    return { callId };
  }

  callRinging(rec, user, { callId } = {}) {
    const call = this.partyCall(user, callId);
    if (call.calleeId === user.userId && call.state === 'ringing') this.toUserSockets(call.callerId, 'call:ringing', { callId });
    return undefined;
  }

  callAccept(rec, user, { callId } = {}) {
    const call = this.partyCall(user, callId);
    if (call.calleeId !== user.userId) throw new AckError('NOT_IN_CALL');
    if (call.state !== 'ringing') throw new AckError(call.calleeSocket === rec.id ? 'ALREADY_ACCEPTED' : 'CALL_NOT_RINGING');
    clearTimeout(call.timer);
    call.state = 'active';
    call.answeredAt = Date.now();
    call.calleeSocket = rec.id;
    call.calleeDevice = rec.deviceId;
    this.toUserSockets(call.callerId, 'call:accept', { callId, userId: user.userId });
    this.toUserSockets(call.calleeId, 'call:accept', { callId, userId: user.userId }, rec.id);
    return undefined;
  }

  callDecline(rec, user, { callId, reason } = {}) {
    const call = this.partyCall(user, callId);
    if (call.calleeId !== user.userId || call.state !== 'ringing') throw new AckError('CALL_NOT_RINGING');
    this.toUserSockets(call.callerId, 'call:decline', { callId, userId: user.userId, reason });
    this.toUserSockets(call.calleeId, 'call:decline', { callId, userId: user.userId, reason }, rec.id);
    this.finishCall(call, 'declined');
    return undefined;
  }

  callCancel(rec, user, { callId } = {}) {
    const call = this.partyCall(user, callId);
    if (call.callerId !== user.userId || call.state !== 'ringing') throw new AckError('CALL_NOT_RINGING');
    this.toUserSockets(call.calleeId, 'call:cancel', { callId });
    this.finishCall(call, 'cancelled');
    return undefined;
  }

  callEnd(rec, user, { callId } = {}) {
    const call = this.partyCall(user, callId);
    if (call.state === 'ringing') return this.callerOrCalleeStops(rec, user, call);
    const peer = this.peerOf(call, user.userId);
    this.toUserSockets(peer, 'call:end', { callId, reason: 'ended', userId: user.userId });
    this.toUserSockets(user.userId, 'call:end', { callId, reason: 'ended', userId: user.userId }, rec.id);
    this.finishCall(call, 'answered');
    return undefined;
  }

  callerOrCalleeStops(rec, user, call) {
    if (call.callerId === user.userId) return this.callCancel(rec, user, { callId: call.callId });
    return this.callDecline(rec, user, { callId: call.callId, reason: 'user' });
  }

  ringTimeout(callId) {
    const call = this.ws.calls.get(callId);
    if (!call || call.state !== 'ringing') return;
    this.toUserSockets(call.callerId, 'call:missed', { callId });
    this.toUserSockets(call.calleeId, 'call:missed', { callId });
    this.finishCall(call, 'no_answer');
  }

  // Ends a call: history entries for both sides and a system message in the conversation.
  finishCall(call, how) {
    clearTimeout(call.timer);
    call.state = 'ended';
    call.outcome = how;
    const ws = this.ws;
    const caller = ws.users.get(call.callerId);
    const callee = ws.users.get(call.calleeId);
    const duration = call.answeredAt ? Math.round((Date.now() - call.answeredAt) / 1000) : 0;
    const base = { callId: call.callId, media: call.media, kind: 'p2p', startedAt: new Date(call.startedAt).toISOString(), durationSeconds: duration, peerNumber: null, toLabel: null };
    const peer = (u) => ({ userId: u.userId, name: u.name, title: u.title });
    const outOutcome = { answered: 'answered', declined: 'declined', cancelled: 'cancelled', no_answer: 'no_answer' }[how];
    const inOutcome = { answered: 'answered', declined: 'declined', cancelled: 'missed', no_answer: 'missed' }[how];
    ws.addCallHistory(caller.userId, { ...base, direction: 'out', outcome: outOutcome, peer: peer(callee) });
    ws.addCallHistory(callee.userId, { ...base, direction: 'in', outcome: inOutcome, peer: peer(caller) });
    const c = ws.conversations.get(call.convId);
    if (c) {
      if (how === 'answered') ws.postSystem(c, caller, 'call_ended', { media: call.media, durationSeconds: duration, actorName: caller.name });
      else ws.postSystem(c, caller, 'missed_call', { media: call.media, actorName: caller.name });
    }
  }

  callUpgrade(rec, user, { callId, accept, source } = {}) {
    const call = this.partyCall(user, callId);
    if (call.state !== 'active') throw new AckError('CALL_NOT_ACTIVE');
    const peer = this.peerOf(call, user.userId);
    if (accept === undefined) {
      if (call.media === 'video') throw new AckError('ALREADY_VIDEO');
      call.upgrade = { from: user.userId, source: source ?? null };
      this.toUserSockets(peer, 'call:upgrade', { callId, phase: 'request', source: source ?? null, fromUserId: user.userId });
      return undefined;
    }
    if (!call.upgrade || call.upgrade.from === user.userId) throw new AckError('NO_UPGRADE_PENDING');
    const phase = accept ? 'confirmed' : 'rejected';
    const msg = { callId, phase, source: call.upgrade.source, fromUserId: user.userId };
    if (accept) call.media = 'video';
    call.upgrade = null;
    this.toUserSockets(peer, 'call:upgrade', msg);
    this.toUserSockets(user.userId, 'call:upgrade', msg);
    return undefined;
  }

  callMedia(rec, user, p = {}) {
    const call = this.partyCall(user, p.callId);
    const out = { callId: call.callId, fromUserId: user.userId };
    for (const k of ['muted', 'cameraOn', 'screenOn', 'mediaError', 'iceRestartRequest']) if (p[k] !== undefined) out[k] = p[k];
    this.toUserSockets(this.peerOf(call, user.userId), 'call:media', out);
    return undefined;
  }

  callSync(user) {
    const call = this.currentCallOf(user.userId);
    if (!call) return { active: false };
    const c = { callId: call.callId, media: call.media };
    if (call.upgrade) c.upgradePendingFrom = call.upgrade.from;
    return { active: true, call: c };
  }

  // Forwards WebRTC signalling to the other party: the socket that answered, or the caller's socket.
  relay(rec, user, event, p = {}) {
    const call = this.partyCall(user, p.callId);
    const toCaller = call.calleeId === user.userId;
    const targetSocket = toCaller ? call.callerSocket : call.calleeSocket;
    const target = targetSocket && this.sockets.get(targetSocket);
    const { callId, ...rest } = p;
    const payload = { callId, ...rest };
    if (target) this.emit(target, event, payload);
    else this.toUserSockets(this.peerOf(call, user.userId), event, payload);
    return undefined;
  }

  async close() {
    for (const call of this.ws.calls.values()) clearTimeout(call.timer);
    await new Promise((r) => this.io.close(() => r()));
  }
}
