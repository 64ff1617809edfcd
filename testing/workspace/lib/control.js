// Control channel for tests: plain HTTP with JSON bodies, bound to 127.0.0.1 only.
import http from 'node:http';
import { fileControlRoutes } from './filecontrol.js';
import { avatarControlRoutes } from './avatarcontrol.js';
import { callReportRoutes } from './callreports.js';

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const FAULT_KINDS = {
  rest: { list: (s) => s.faults.rest, defaultTimes: 1 },
  handshake: { list: (s) => s.faults.handshake, defaultTimes: 1 },
  ack: { list: (s) => s.faults.ack, defaultTimes: 1 },
  'hb-mute': { list: (s) => s.faults.hbMute, defaultTimes: 0 },
  withhold: { list: (s) => s.faults.withhold, defaultTimes: 0 },
  store: { list: (s) => s.store.faults, defaultTimes: 1 },
};

function summary(ws) {
  return {
    tenants: [...ws.tenants.values()].map((t) => ({ slug: t.slug, name: t.name, host: t.host, suspended: t.suspended, policies: t.policies, rtcConfigured: t.rtcConfigured })),
    users: [...ws.users.values()].map((u) => ({ userId: u.userId, tenant: u.tenant, email: u.email, name: u.name, disabled: u.disabled, bot: u.bot })),
    conversations: [...ws.conversations.values()].map((c) => ({
      id: c.id, tenant: c.tenant, type: c.type, name: c.name, lastSeq: c.lastSeq, updateSeq: c.updateSeq,
      members: [...c.members.values()].map((m) => ({ userId: m.userId, role: m.role, lastReadSeq: m.lastReadSeq, lastDeliveredSeq: m.lastDeliveredSeq, historyFromSeq: m.historyFromSeq, hidden: m.hidden })),
    })),
  };
}

function messagesOf(ws, convId) {
  const c = ws.conversations.get(convId);
  if (!c) throw new ControlError(404, 'no such conversation');
  const viewer = [...c.members.keys()][0];
  return c.messages.map((m) => ws.wireMessage(c, m, viewer));
}

export async function startControl(server, { port, applySeed }) {
  const { ws, log, rt, store } = server;

  const handlers = {
    'GET /': () => ({ port: server.port, controlPort: server.controlPort, storeHost: store.host, ca: server.caPath, tenants: [...ws.tenants.values()].map((t) => ({ slug: t.slug, host: `${t.host.split(':')[0]}:${server.port}` })) }),
    'POST /reset': (b) => { server.reset(b.seed ?? 'test'); return { ok: true }; },
    'POST /seed': (b) => applySeed(ws, b),
    'GET /state': () => summary(ws),
    'GET /state/conversations/:id/messages': (b, p) => ({ items: messagesOf(ws, p.id) }),
    'GET /state/reset-codes': () => ({ items: [...ws.resetCodes.entries()].map(([k, v]) => ({ tenant: k.split('|')[0], email: k.split('|')[1], code: v.code })) }),
    'GET /state/invites': () => ({ items: [...ws.invites.values()] }),
    'GET /state/devices': () => ({ items: [...ws.devices.values()] }),
    'GET /state/tasks': () => ({ items: [...ws.tasks.values()].map((t) => ws.taskView(t)) }),
    'GET /state/calls': () => ({ items: [...ws.calls.values()].map(({ timer, ...c }) => c), reports: ws.reports }),
    'GET /state/tokens': (b, p, q) => ({
      access: [...ws.accessTokens.values()].filter((t) => !q.userId || t.userId === q.userId),
      refresh: [...ws.refreshTokens.values()].filter((t) => !q.userId || t.userId === q.userId),
    }),
    'PATCH /state/users/:id': (b, p) => {
      const u = ws.users.get(p.id);
      if (!u) throw new ControlError(404, 'no such user');
      for (const k of ['disabled', 'password', 'name', 'title', 'statusMessage', 'mustChangePassword', 'pstnEnabled', 'pstnClientReady', 'department', 'location', 'extension']) {
        if (b[k] !== undefined) u[k] = b[k];
      }
      if (b.settings) Object.assign(u.settings, b.settings);
      if (b.kvkkAccepted) Object.assign(u.kvkkAccepted, b.kvkkAccepted);
      if (b.notify && b.disabled) rt.push({ event: 'sys:account_disabled', payload: { reason: b.reason || 'disabled' }, userId: u.userId });
      return { ok: true };
    },
    'PATCH /state/tenants/:slug': (b, p) => {
      const t = ws.tenants.get(p.slug);
      if (!t) throw new ControlError(404, 'no such tenant');
      if (b.suspended !== undefined) t.suspended = b.suspended;
      if (b.name !== undefined) t.name = b.name;
      if (b.rtcConfigured !== undefined) t.rtcConfigured = b.rtcConfigured;
      if (b.policies) Object.assign(t.policies, b.policies);
      if (b.kvkk) t.kvkk = b.kvkk;
      if (b.notify) {
        for (const r of rt.sockets.values()) {
          if (r.tenant !== t.slug) continue;
          if (b.suspended) rt.emit(r, 'sys:tenant_suspended', { reason: b.reason || 'suspended' });
          else if (b.policies) rt.emit(r, 'sys:policies_updated');
        }
      }
      return { ok: true };
    },
    'PATCH /state/settings': (b) => {
      if (b.accessTtlSec !== undefined) ws.accessTtlSec = b.accessTtlSec;
      if (b.ringTimeoutMs !== undefined) ws.ringTimeoutMs = b.ringTimeoutMs;
      if (b.latestVersion !== undefined) ws.latestVersion = b.latestVersion;
      if (b.forceUpdate !== undefined) ws.forceUpdate = b.forceUpdate;
      if (b.presignTtlSec !== undefined) store.presignTtlSec = b.presignTtlSec;
      if (b.heartbeatMs !== undefined) rt.heartbeatMs = b.heartbeatMs;
      return { ok: true };
    },
    'POST /tokens/expire': (b) => ({ expired: ws.expireAccessTokens(b) }),
    'POST /devices/revoke': (b) => {
      ws.revokeDevice(b.deviceId);
      if (b.notify !== false) rt.closeDevice(b.deviceId, 'sys:session_revoked', { did: b.deviceId });
      return { ok: true };
    },
    'POST /faults/:kind': (b, p) => {
      const kind = FAULT_KINDS[p.kind];
      if (!kind) throw new ControlError(404, `unknown fault kind ${p.kind}`);
      const f = { times: kind.defaultTimes, ...b };
      kind.list(server).push(f);
      return { ok: true, pending: kind.list(server).length };
    },
    'GET /faults': () => Object.fromEntries(Object.entries(FAULT_KINDS).map(([k, v]) => [k, v.list(server)])),
    'DELETE /faults': () => {
      for (const v of Object.values(FAULT_KINDS)) v.list(server).length = 0;
      return { ok: true };
    },
    'DELETE /faults/:kind': (b, p) => {
      const kind = FAULT_KINDS[p.kind];
      if (!kind) throw new ControlError(404, `unknown fault kind ${p.kind}`);
      kind.list(server).length = 0;
      return { ok: true };
    },
    'POST /hung/release': (b) => {
      const n = server.hung.size;
      const requests = server.releaseHung(b.status, b.answer === true);
      return { released: n, requests };
    },
    'GET /sockets': () => ({ items: rt.listSockets() }),
    'POST /sockets/close': (b) => ({ closed: rt.closeSockets(b, b.mode || 'transport') }),
    'POST /emit': (b) => {
      if (!b.event) throw new ControlError(400, 'event required');
      return { sent: rt.push(b) };
    },
    'POST /messages': (b) => {
      const c = ws.conversations.get(b.convId);
      const u = ws.users.get(b.senderId);
      if (!c || !u || !c.members.has(u.userId)) throw new ControlError(400, 'convId and a member senderId required');
      const msg = ws.appendMessage(c, u, { text: b.text ?? '', type: b.type || 'text', fileId: b.fileId, mentions: b.mentions, clientMessageId: b.clientMessageId, replyTo: b.replyTo });
      return ws.wireMessage(c, msg, u.userId);
    },
    'GET /log': (b, p, q) => ({ items: log.query(q) }),
    'GET /log/mark': () => ({ n: log.next - 1 }),
    'GET /log/wait': async (b, p, q) => {
      const { timeoutMs, ...filter } = q;
      const e = await log.wait(filter, Math.min(Number(timeoutMs) || 5000, 60000));
      if (!e) throw new ControlError(408, 'no matching entry in time');
      return e;
    },
    'DELETE /log': () => { log.clear(); return { ok: true }; },
    ...server.controlRoutes,
    ...fileControlRoutes(server),
    ...avatarControlRoutes(server),
    ...callReportRoutes(server),
  };

  const table = Object.entries(handlers).map(([k, fn]) => {
    const [method, pattern] = k.split(' ');
    return { method, parts: pattern.split('/').filter(Boolean), fn };
  });
  const match = (method, path) => {
    const segs = path.split('/').filter(Boolean);
    for (const r of table) {
      if (r.method !== method || r.parts.length !== segs.length) continue;
      const params = {};
      if (r.parts.every((part, i) => (part.startsWith(':') ? ((params[part.slice(1)] = decodeURIComponent(segs[i])), true) : part === segs[i]))) return { r, params };
    }
    return null;
  };

  const srv = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const reply = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const raw = Buffer.concat(chunks).toString('utf8');
      const body = raw ? JSON.parse(raw) : {};
      const m = match(req.method, url.pathname);
      if (!m) throw new ControlError(404, `no control route ${req.method} ${url.pathname}`);
      const out = await m.r.fn(body, m.params, Object.fromEntries(url.searchParams));
      reply(200, out ?? { ok: true });
    } catch (e) {
      reply(e.status || (e instanceof SyntaxError ? 400 : 500), { error: e.message });
    }
  });
  await new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(port, '127.0.0.1', resolve);
  });
  return {
    port: srv.address().port,
    close: () => new Promise((r) => {
      srv.closeAllConnections?.();
      srv.close(() => r());
    }),
  };
}
