// The object store behind presigned URLs: PUT uploads, GET/HEAD downloads with single byte
// ranges, and scripted misbehaviour (ignored Range, short answers, slow answers, any status).
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';

export class ObjectStore {
  constructor({ host, log, presignTtlSec = 900, hold = null }) {
    this.host = host; // name (and port) that presigned URLs carry
    this.secret = randomBytes(32);
    this.presignTtlSec = presignTtlSec;
    this.objects = new Map(); // key -> {data, contentType, etag}
    this.faults = [];
    this.log = log;
    // Holds a request open until a release: resolves true when it is to go on to its answer.
    this.hold = hold;
  }

  reset() {
    this.objects.clear();
    this.faults = [];
  }

  sign(method, key, exp) {
    return createHmac('sha256', this.secret).update(`${method}\n${key}\n${exp}`).digest('hex');
  }

  presign(method, key, { ttlSec = this.presignTtlSec } = {}) {
    const exp = Math.floor(Date.now() / 1000) + ttlSec;
    const op = method === 'PUT' ? 'put' : 'get';
    const path = key.split('/').map(encodeURIComponent).join('/');
    return `https://${this.host}/o/${path}?op=${op}&exp=${exp}&sig=${this.sign(op, key, exp)}`;
  }

  put(key, data, contentType = 'application/octet-stream') {
    this.objects.set(key, { data: Buffer.from(data), contentType, etag: `"${randomBytes(8).toString('hex')}"` });
  }

  get(key) {
    return this.objects.get(key) || null;
  }

  addFault(f) {
    this.faults.push({ times: 1, ...f });
  }

  takeFault(key, method) {
    const i = this.faults.findIndex((f) => (!f.key || f.key === key || key.endsWith(`/${f.key}`)) && (!f.method || f.method === method));
    if (i < 0) return null;
    const f = this.faults[i];
    if (f.times !== 0 && --f.times === 0) this.faults.splice(i, 1);
    return f;
  }

  static text(res, status, body, headers = {}) {
    res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...headers });
    res.end(body);
  }

  // Entry point for requests whose Host is the store's name.
  async handle(req, res, url) {
    // A redirect chain of n hops before the target: /hop?n=2&to=<url>[&status=302]
    if (url.pathname === '/hop') {
      const n = Number(url.searchParams.get('n') || 1);
      const to = url.searchParams.get('to') || '/';
      const status = Number(url.searchParams.get('status') || 302);
      const next = n > 1 ? `/hop?n=${n - 1}&status=${status}&to=${encodeURIComponent(to)}` : to;
      res.writeHead(status, { Location: next, 'Content-Length': 0 });
      return res.end();
    }
    const m = /^\/o\/(.+)$/.exec(url.pathname);
    if (!m) return ObjectStore.text(res, 404, 'NoSuchKey');
    const key = m[1].split('/').map(decodeURIComponent).join('/');
    const op = url.searchParams.get('op');
    const exp = Number(url.searchParams.get('exp'));
    const sig = url.searchParams.get('sig') || '';
    const wantOp = req.method === 'PUT' ? 'put' : req.method === 'GET' || req.method === 'HEAD' ? 'get' : null;
    if (!wantOp) return ObjectStore.text(res, 405, 'MethodNotAllowed', { Allow: 'GET, HEAD, PUT' });
    const good = Buffer.from(this.sign(wantOp, key, exp));
    const given = Buffer.from(sig);
    if (op !== wantOp || given.length !== good.length || !timingSafeEqual(given, good)) {
      return ObjectStore.text(res, 403, 'SignatureDoesNotMatch');
    }
    if (!(exp * 1000 > Date.now())) return ObjectStore.text(res, 403, 'Request has expired');

    const fault = this.takeFault(key, req.method);
    if (fault && fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
    if (fault && fault.mode === 'status') {
      return ObjectStore.text(res, fault.status || 500, fault.body || 'InternalError');
    }
    // Never answers, unless a release lets it go on (else the server closes it at stop).
    if (fault && fault.mode === 'hang' && !(this.hold && (await this.hold(res)))) return;

    if (req.method === 'PUT') return this.handlePut(req, res, key);
    return this.handleGet(req, res, key, fault);
  }

  handlePut(req, res, key) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      this.put(key, Buffer.concat(chunks), req.headers['content-type'] || 'application/octet-stream');
      res.writeHead(200, { ETag: this.objects.get(key).etag, 'Content-Length': 0 });
      res.end();
    });
  }

  handleGet(req, res, key, fault) {
    const obj = this.objects.get(key);
    if (!obj) return ObjectStore.text(res, 404, 'NoSuchKey');
    const size = obj.data.length;
    const base = { 'Content-Type': obj.contentType, 'Accept-Ranges': 'bytes', ETag: obj.etag, 'Cache-Control': 'private, max-age=300' };
    const rangeHeader = fault && fault.mode === 'ignore-range' ? undefined : req.headers.range;
    let start = 0;
    let end = size - 1;
    let status = 200;
    if (rangeHeader !== undefined) {
      const r = parseRange(rangeHeader, size);
      if (r === 'unsatisfiable') {
        res.writeHead(416, { ...base, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
        return res.end();
      }
      if (r) {
        [start, end] = r;
        status = 206;
        base['Content-Range'] = `bytes ${start}-${end}/${size}`;
      }
    }
    let body = obj.data.subarray(start, end + 1);
    let declared = body.length;
    if (fault && fault.mode === 'short') {
      // A body shorter than its range: either announced honestly (Content-Length of the short
      // body) or cut off mid-transfer after announcing the whole length.
      const keep = Math.max(0, Math.min(body.length, fault.bytes ?? Math.floor(body.length / 2)));
      body = body.subarray(0, keep);
      if (!fault.truncate) declared = keep;
    }
    res.writeHead(status, { ...base, 'Content-Length': declared });
    if (req.method === 'HEAD') return res.end();
    if (fault && fault.mode === 'short' && fault.truncate) {
      res.write(body, () => res.destroy());
      return;
    }
    if (fault && fault.mode === 'slow') return this.trickle(res, body, fault);
    res.end(body);
  }

  // Sends the body in pieces with a pause between them.
  trickle(res, body, { chunkBytes = 16384, intervalMs = 50 }) {
    let off = 0;
    const step = () => {
      if (res.destroyed) return;
      const piece = body.subarray(off, off + chunkBytes);
      off += piece.length;
      if (off >= body.length) return res.end(piece);
      res.write(piece);
      setTimeout(step, intervalMs);
    };
    step();
  }
}

// One range of a Range header; multiple ranges are answered with the whole body.
export function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header).trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (start >= size || end < start) return 'unsatisfiable';
  }
  return [start, end];
}
