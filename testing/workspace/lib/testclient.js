// Helpers for Node tests that talk to a running test workspace: HTTPS requests trusting the
// test CA, the control channel, and Socket.IO connections with the handshake the client sends.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const caCache = new Map();
const caOf = (path) => {
  if (!caCache.has(path)) caCache.set(path, fs.readFileSync(path));
  return caCache.get(path);
};

// One HTTPS request; redirects are not followed. Resolves {status, headers, body, text(), json()}.
export function request(url, { method = 'GET', headers = {}, body, ca = '/var/lib/varnela-test-ca/ca.crt', timeoutMs = 10000 } = {}) {
  const u = new URL(url);
  let payload = body;
  const h = { ...headers };
  if (body !== undefined && !Buffer.isBuffer(body) && typeof body !== 'string') {
    payload = JSON.stringify(body);
    h['Content-Type'] = h['Content-Type'] || 'application/json';
  }
  const mod = u.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.request(u, { method, headers: h, ca: u.protocol === 'https:' ? caOf(ca) : undefined, timeout: timeoutMs }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        resolve({
          status: res.statusCode,
          headers: res.headers,
          body: buf,
          complete: res.complete,
          text: () => buf.toString('utf8'),
          json: () => JSON.parse(buf.toString('utf8')),
        });
      });
    });
    req.on('timeout', () => req.destroy(new Error('request timeout')));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// The control channel of a server started by startServer (or its port from the CLI line).
export function controlClient(portOrServer) {
  const port = typeof portOrServer === 'number' ? portOrServer : portOrServer.controlPort;
  const call = async (method, path, body) => {
    const r = await request(`http://127.0.0.1:${port}${path}`, { method, body: body ?? (method === 'GET' || method === 'DELETE' ? undefined : {}) });
    const value = r.body.length ? r.json() : null;
    if (r.status !== 200) throw new Error(`control ${method} ${path}: ${r.status} ${value && value.error}`);
    return value;
  };
  return {
    call,
    get: (p) => call('GET', p),
    post: (p, b) => call('POST', p, b),
    patch: (p, b) => call('PATCH', p, b),
    del: (p) => call('DELETE', p),
    reset: (seed) => call('POST', '/reset', seed ? { seed } : {}),
    fault: (kind, options) => call('POST', `/faults/${kind}`, options),
    clearFaults: () => call('DELETE', '/faults'),
    waitLog: (filter, timeoutMs = 60000) => call('GET', `/log/wait?${new URLSearchParams({ ...filter, timeoutMs: String(timeoutMs) })}`),
    mark: () => call('GET', '/log/mark').then((r) => r.n),
    log: (filter = {}) => call('GET', `/log?${new URLSearchParams(filter)}`).then((r) => r.items),
  };
}

// REST client for one tenant host of a running server.
export function apiClient(host, { ca } = {}) {
  const base = `https://${host}/api/v1`;
  let token = null;
  const call = async (method, path, { body, query, headers = {} } = {}) => {
    const qs = query ? `?${new URLSearchParams(Object.entries(query).filter(([, v]) => v !== undefined))}` : '';
    const h = { 'X-Client-Platform': 'windows', 'X-Client-Version': '1.5.0', ...headers };
    if (token) h.Authorization = `Bearer ${token}`;
    return request(`${base}${path}${qs}`, { method, headers: h, body, ca });
  };
  return {
    base,
    call,
    setToken: (t) => { token = t; },
    async login(email, password, device = { platform: 'windows', deviceName: 'Varnela Desktop', appVersion: '1.5.0', locale: 'tr' }) {
      const r = await call('POST', '/auth/login', { body: { email, password, device } });
      if (r.status !== 200) throw new Error(`login ${r.status} ${r.text()}`);
      const result = r.json();
      token = result.tokens.accessToken;
      return result;
    },
  };
}

// A Socket.IO connection as the desktop client makes it. Resolves once connected (or refused).
export async function connectSocket(host, { token, deviceId, protocol = 1, transports = ['websocket'], ca = '/var/lib/varnela-test-ca/ca.crt', extraHeaders } = {}) {
  const { io } = await import('socket.io-client');
  const socket = io(`https://${host}`, {
    auth: { token, device: { type: 'desktop', id: deviceId }, protocol },
    transports,
    upgrade: transports.length > 1,
    rememberUpgrade: false,
    reconnection: false,
    forceNew: true,
    timeout: 5000,
    ca: caOf(ca),
    extraHeaders,
  });
  return socket;
}

// Resolves with the first payload of an event (or rejects after timeoutMs).
export function once(socket, event, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => {
      socket.off(event, on);
      reject(new Error(`no ${event} within ${timeoutMs} ms`));
    }, timeoutMs);
    const on = (payload) => {
      clearTimeout(t);
      resolve(payload);
    };
    socket.once(event, on);
  });
}

// Emits with an acknowledgement; resolves with the envelope.
export function emitAck(socket, event, payload, timeoutMs = 5000) {
  return socket.timeout(timeoutMs).emitWithAck(event, payload);
}
