#!/usr/bin/env node
// Local test workspace host: REST under /api/v1 and Socket.IO on every tenant host name, the
// object store on its own host name, all on one HTTPS port; a control channel for tests on a
// second, plain-HTTP port bound to 127.0.0.1.
import https from 'node:https';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { loadCertificate } from './lib/certs.js';
import { HttpError } from './lib/errors.js';
import { EventLog } from './lib/log.js';
import { ObjectStore } from './lib/objectstore.js';
import { Realtime } from './lib/realtime.js';
import { matchRoute } from './lib/rest.js';
import { Workspace } from './lib/workspace.js';
import { startControl } from './lib/control.js';
import { installCallRouting } from './lib/calls.js';
import { installPstnBridge } from './lib/pstn.js';
import { applySeed, seedDemo, seedTest, startDemoBot } from './lib/seed.js';
import { startClockAt } from './lib/clock.js';

export const APP_ORIGIN = 'varnela-app://localhost';
const MAX_BODY = 2 * 1024 * 1024;

function sendJson(res, status, value, extraHeaders = {}) {
  if (value === null || value === undefined) {
    res.writeHead(status === 200 ? 204 : status, extraHeaders);
    return res.end();
  }
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text), ...extraHeaders });
  res.end(text);
}

function sendError(res, err) {
  sendJson(res, err.status, err.envelope());
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'PAYLOAD_TOO_LARGE', 'İstek gövdesi çok büyük'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function corsHeaders(req, origins) {
  if (!origins.includes(req.headers.origin)) return { Vary: 'Origin' };
  return { 'Access-Control-Allow-Origin': req.headers.origin, 'Access-Control-Allow-Credentials': 'true', Vary: 'Origin' };
}

export async function startServer(options = {}) {
  const bindHost = options.bindHost || '127.0.0.1';
  const appOrigins = [].concat(options.appOrigin || APP_ORIGIN);
  const storeHost = (options.storeHost || 'files.store.test').toLowerCase();
  const storeAliases = (options.storeAliases || ['cdn.store.test', 'mirror.store.test']).map((h) => h.toLowerCase());
  const tenantDomain = options.tenantDomain || 'varnela.test';
  const log = new EventLog(options.logLimit);
  const faults = { rest: [], handshake: [], ack: [], hbMute: [], withhold: [] };
  // Requests held open (a `hang` or `holdAnswer` fault, a store `hang`), each with the function
  // that lets it go, given whether it may go on to its own answer; it tells whether it went on.
  const hung = new Map();
  // The log entry of each request, so that a release can name the requests it let go.
  const entryOf = new WeakMap();
  const holdOpen = (res) =>
    new Promise((resolve) => {
      hung.set(res, (answer) => (resolve(answer), answer));
      res.on('close', () => {
        if (hung.delete(res)) resolve(false);
      });
    });
  // Holds back what the request answers: the answer is made now, as the request found the state
  // when it came, and sent at a release with `answer` (a late answer); else it is dropped.
  const holdAnswer = (res) => {
    const own = { writeHead: res.writeHead, write: res.write, end: res.end };
    const writes = [];
    for (const m of Object.keys(own)) res[m] = (...a) => (writes.push([m, a]), m === 'write' ? true : res);
    hung.set(res, (answer) => {
      Object.assign(res, own);
      if (answer) for (const [m, a] of writes) res[m](...a);
      return answer;
    });
    res.on('close', () => hung.delete(res));
  };

  const ws = new Workspace({ tenantDomain, accessTtlSec: options.accessTtlSec ?? (options.demo ? 3600 : undefined), ringTimeoutMs: options.ringTimeoutMs });
  const store = new ObjectStore({ host: storeHost, log, presignTtlSec: options.presignTtlSec, hold: holdOpen });
  ws.store = store;

  const seedName = options.seed ?? (options.demo ? 'demo' : 'test');
  const doSeed = (name) => {
    if (name === 'demo') seedDemo(ws);
    else if (name === 'test') seedTest(ws);
    else if (name && typeof name === 'object') applySeed(ws, name);
  };
  doSeed(seedName);

  const tenantNames = () => [...ws.tenants.values()].map((t) => t.host.split(':')[0]);
  const certNames = [
    ...new Set([
      ...tenantNames(),
      'acme.varnela.test', 'beta.varnela.test', 'demo.varnela.test', 'suspended.varnela.test', 'other.varnela.test',
      `*.${tenantDomain}`,
      storeHost, ...storeAliases, '*.store.test',
      ...(options.hosts || []),
    ]),
  ];
  const tls = loadCertificate(certNames, { stateDir: options.stateDir });

  const onRequest = async (req, res) => {
    const url = new URL(req.url, 'https://placeholder');
    const hostHeader = String(req.headers.host || '').toLowerCase();
    const hostname = hostHeader.replace(/:\d+$/, '');
    const entry = log.add({ kind: 'http', host: hostHeader, method: req.method, path: url.pathname, query: url.search, headers: { ...req.headers } });
    entryOf.set(res, entry);
    res.on('finish', () => { entry.status = res.statusCode; entry.doneAt = new Date().toISOString(); });
    res.on('close', () => { if (!res.writableFinished) entry.aborted = true; });
    try {
      if (hostname === storeHost || storeAliases.includes(hostname) || hostname.endsWith('.store.test')) {
        entry.store = true;
        return await store.handle(req, res, url);
      }
      if (url.pathname !== '/api/v1' && !url.pathname.startsWith('/api/v1/')) {
        throw new HttpError(404, 'NOT_FOUND', 'Yol bulunamadı');
      }
      const path = url.pathname.slice('/api/v1'.length) || '/';
      const raw = await readBody(req);
      let body;
      if (raw.length) {
        try {
          body = JSON.parse(raw.toString('utf8'));
        } catch {
          throw new HttpError(400, 'BAD_REQUEST', 'Gövde geçerli JSON değil');
        }
      }
      entry.body = body;

      const fault = takeRestFault(faults.rest, req.method, path, hostname);
      if (fault) {
        entry.fault = true;
        if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (fault.hang) {
          hung.set(res, () => false);
          res.on('close', () => hung.delete(res));
          return;
        }
        if (fault.holdAnswer) holdAnswer(res);
        if (fault.redirect) {
          res.writeHead(fault.status || 302, { Location: fault.redirect, 'Content-Length': 0 });
          return res.end();
        }
        if (fault.rawBody !== undefined) {
          res.writeHead(fault.status || 500, { 'Content-Type': fault.contentType || 'text/html' });
          return res.end(fault.rawBody);
        }
        if (fault.status) {
          const err = new HttpError(fault.status, fault.code || 'UNKNOWN', fault.message || 'Hata', { retryable: fault.retryable ?? false, details: fault.details });
          return sendJson(res, fault.status, fault.envelope === false ? undefined : err.envelope());
        }
      }

      if (path === '/health') {
        const cors = corsHeaders(req, appOrigins);
        if (req.method === 'OPTIONS') {
          res.writeHead(204, { ...cors, 'Access-Control-Allow-Methods': 'GET, HEAD, OPTIONS', 'Access-Control-Max-Age': '600' });
          return res.end();
        }
        const body = JSON.stringify({ ok: true, time: new Date().toISOString() });
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'Cache-Control': 'no-store' });
        return res.end(req.method === 'HEAD' ? undefined : body);
      }

      const tenant = ws.tenantByHost(hostname);
      if (!tenant) throw new HttpError(404, 'TENANT_NOT_FOUND', 'Çalışma alanı bulunamadı');
      const m = matchRoute(req.method, path);
      if (!m) throw new HttpError(404, 'NOT_FOUND', 'Yol bulunamadı');
      if (m.methodMismatch) throw new HttpError(405, 'METHOD_NOT_ALLOWED', 'Yöntem desteklenmiyor');
      const ctx = { ws, tenant, body: body ?? {}, params: m.params, query: Object.fromEntries(url.searchParams), req };
      if (m.route.auth) {
        const auth = String(req.headers.authorization || '');
        const bearer = auth.startsWith('Bearer ') ? auth.slice(7) : null;
        const session = ws.authenticate(tenant, bearer);
        ctx.session = session;
        ctx.user = session.user;
        entry.userId = session.user.userId;
      }
      const result = await m.route.handler(ctx);
      if (result && typeof result === 'object' && typeof result.redirect === 'string' && Object.keys(result).length === 1) {
        res.writeHead(302, { Location: result.redirect, 'Content-Length': 0, 'Cache-Control': 'no-store' });
        return res.end();
      }
      return sendJson(res, 200, result);
    } catch (e) {
      if (e instanceof HttpError) return sendError(res, e);
      entry.error = String(e && e.stack);
      return sendError(res, new HttpError(500, 'INTERNAL', 'Sunucu hatası', { retryable: true }));
    }
  };

  const httpsServer = https.createServer({ cert: tls.cert, key: tls.key }, onRequest);
  const sockets = new Set();
  httpsServer.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  const rt = new Realtime({
    httpServer: httpsServer, ws, log, faults, appOrigins,
    heartbeatMs: options.heartbeatMs, pingIntervalMs: options.pingIntervalMs, pingTimeoutMs: options.pingTimeoutMs,
  });

  await new Promise((resolve, reject) => {
    httpsServer.once('error', reject);
    httpsServer.listen(options.port ?? 0, bindHost, resolve);
  });
  const port = httpsServer.address().port;
  store.host = port === 443 ? storeHost : `${storeHost}:${port}`;

  let bot = null;
  if (options.bot ?? options.demo) bot = startDemoBot(ws, rt);

  const server = {
    port,
    bindHost,
    storeHost,
    caPath: tls.caPath,
    certPath: tls.certPath,
    ws,
    store,
    rt,
    log,
    faults,
    hung,
    reset(seed = 'test') {
      ws.reset();
      store.reset();
      for (const k of Object.keys(faults)) faults[k].length = 0;
      server.releaseHung();
      rt.closeSockets({}, 'server');
      doSeed(seed);
      log.clear();
    },
    // With `answer`, the held answers are sent and the held store requests go on; every other
    // held request is answered with `status`, or without one its connection is closed. Gives the
    // log entry numbers of the requests it let go.
    releaseHung(status, answer = false) {
      const released = [];
      for (const [res, release] of [...hung]) {
        hung.delete(res);
        if (entryOf.has(res)) released.push(entryOf.get(res).n);
        if (release(answer)) continue;
        if (status) sendError(res, new HttpError(status, 'UNKNOWN', 'Hata'));
        else res.destroy();
      }
      return released;
    },
    hostFor(slug) {
      const t = ws.tenants.get(slug);
      return `${t.host.split(':')[0]}:${port}`;
    },
    apiBase(slug) {
      return `https://${server.hostFor(slug)}/api/v1`;
    },
    async close() {
      server.releaseHung();
      log.close();
      if (bot) bot.stop();
      if (control) await control.close();
      for (const s of sockets) s.destroy();
      await rt.close();
      await new Promise((r) => httpsServer.close(() => r()));
    },
  };

  server.controlRoutes = { ...installCallRouting(server), ...installPstnBridge(server) };
  let control = null;
  if (options.controlPort !== false && options.controlPort !== null) {
    control = await startControl(server, { port: options.controlPort ?? 0, applySeed });
    server.controlPort = control.port;
  }
  return server;
}

function takeRestFault(list, method, path, hostname) {
  const i = list.findIndex((f) =>
    (!f.method || f.method.toUpperCase() === method) &&
    (!f.host || f.host === hostname) &&
    (!f.path || f.path === path || (f.path.endsWith('*') && path.startsWith(f.path.slice(0, -1)))));
  if (i < 0) return null;
  const f = list[i];
  if (f.times > 0 && --f.times === 0) list.splice(i, 1);
  return f;
}

// ---------- command line ----------

function parseArgs(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => argv[++i];
    if (a === '--port') o.port = Number(val());
    else if (a === '--control-port') o.controlPort = Number(val());
    else if (a === '--bind') o.bindHost = val();
    else if (a === '--hosts') o.hosts = val().split(',').map((s) => s.trim()).filter(Boolean);
    else if (a === '--seed') o.seed = val();
    else if (a === '--demo') o.demo = true;
    else if (a === '--bot') o.bot = true;
    else if (a === '--access-ttl') o.accessTtlSec = Number(val());
    else if (a === '--app-origin') o.appOrigin = val().split(',').map((s) => s.trim()).filter(Boolean);
    else if (a === '--heartbeat-ms') o.heartbeatMs = Number(val());
    else if (a === '--clock') o.clock = val();
    else if (a === '--help' || a === '-h') o.help = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

const USAGE = `usage: node server.js [--port N] [--control-port N] [--bind ADDR] [--hosts a.test,b.test]
                      [--seed test|demo|empty] [--demo] [--bot] [--access-ttl SEC] [--heartbeat-ms MS]
                      [--clock ISO-TIME] [--app-origin varnela-app://localhost,http://127.0.0.1:5173]`;

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`${e.message}\n${USAGE}`);
    process.exit(2);
  }
  if (opts.help) {
    console.log(USAGE);
    return;
  }
  if (opts.demo && opts.port === undefined) opts.port = 8443;
  if (opts.clock) startClockAt(opts.clock);
  const server = await startServer(opts);
  const tenants = [...server.ws.tenants.values()].map((t) => ({ slug: t.slug, host: `${t.host.split(':')[0]}:${server.port}`, suspended: t.suspended }));
  console.log(JSON.stringify({ ready: true, pid: process.pid, port: server.port, controlPort: server.controlPort, bind: server.bindHost, storeHost: server.store.host, tenants, ca: server.caPath }));
  if (opts.demo) {
    const { demoCredentialsText } = await import('./lib/seed.js');
    console.log(demoCredentialsText(server));
  }
  const stop = async () => {
    await server.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

const invokedDirectly = () => {
  try {
    return !!process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
};

if (invokedDirectly()) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
