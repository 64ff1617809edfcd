// A small HTTPS server for the native request tests. Usage: node server.js CERT_DIR [h2]
// Prints the port on its first line of output. Routes:
//   /echo                 200 with JSON {method, path, headers, body}
//   /status/N             status N with the body "body N"
//   /redirect?code=&location=&nolocation=1   a redirect answer
//   /chain/N              N redirects to /chain/N-1, then 200 "done"
//   /headers              two set-cookie values, a non-ASCII value, a plain value
//   /bytes?n=&cl=1&chunk= n bytes (pattern i % 251), with or without Content-Length
//   /stall                never answers (until /stall/release)
//   /stall/release        answers every request held by /stall with 503
//   /stall-body?n=&cl=    sends the head (Content-Length cl, default 4 n) and n bytes, then waits forever
//   /upload?status=       reads the body, answers with the status (default 200)
//   /endless?cl=&n=       the pattern without end (at most n bytes, default 2 GiB, and 60 s),
//                         announcing the Content-Length text cl when given; its log entry gets
//                         sentAtClose, the bytes written when the connection closed
//   /drip?every=&n=       one byte every `every` ms, n bytes in all (default 100)
//   /log                  the requests seen so far (method, path, headers, bodyLength)
//   /log/clear            forgets them
//   /static/NAME          the file NAME of $VARNELA_TEST_STATIC_DIR, 404 when there is none
'use strict';
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];
const h2 = process.argv[3] === 'h2';
const opts = { key: fs.readFileSync(path.join(dir, 'server.key')), cert: fs.readFileSync(path.join(dir, 'chain.crt')) };
const log = [];
const held = [];
const stalled = [];

function handler(req, res) {
  const url = new URL(req.url, 'https://x');
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    if (url.pathname !== '/log' && url.pathname !== '/log/clear')
      log.push({ method: req.method, path: req.url, host: req.headers.host || req.headers[':authority'],
                 headers: req.rawHeaders, bodyLength: body.length, httpVersion: req.httpVersion });
    route(url, req, res, body);
  });
}

// Plain names only, so nothing outside the folder can be named.
function serveStatic(name, res) {
  const dir = process.env.VARNELA_TEST_STATIC_DIR;
  if (!dir || !/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(name)) { res.statusCode = 404; return res.end(); }
  fs.readFile(path.join(dir, name), (err, data) => {
    if (err) { res.statusCode = 404; return res.end(); }
    res.setHeader('content-length', data.length);
    res.end(data);
  });
}

function route(url, req, res, body) {
  const p = url.pathname;
  const q = url.searchParams;
  if (p === '/log') { res.setHeader('content-type', 'application/json'); return res.end(JSON.stringify(log)); }
  if (p === '/log/clear') { log.length = 0; return res.end('ok'); }
  if (p.startsWith('/static/')) return serveStatic(p.slice(8), res);
  if (p === '/echo') {
    res.setHeader('content-type', 'application/json');
    return res.end(JSON.stringify({ method: req.method, path: req.url, headers: req.rawHeaders, body: body.toString('latin1') }));
  }
  if (p.startsWith('/status/')) { res.statusCode = Number(p.slice(8)); return res.end(res.statusCode === 204 || res.statusCode === 304 ? undefined : 'body ' + res.statusCode); }
  if (p === '/redirect') {
    res.statusCode = Number(q.get('code') || 302);
    if (!q.get('nolocation')) res.setHeader('location', q.get('location') || '');
    return res.end('redirect body');
  }
  if (p.startsWith('/chain/')) {
    const n = Number(p.slice(7));
    if (n <= 0) return res.end('done');
    res.statusCode = 302; res.setHeader('location', '/chain/' + (n - 1)); return res.end();
  }
  if (p === '/headers') {
    res.setHeader('set-cookie', ['a=1', 'b=2']);
    res.setHeader('x-bin', 'caf\u00e9');
    res.setHeader('x-plain', 'visible');
    return res.end('h');
  }
  if (p === '/bytes') {
    const n = Number(q.get('n') || 0);
    const chunk = Number(q.get('chunk') || 65536);
    const delay = Number(q.get('delay') || 0);
    const buf = Buffer.alloc(n);
    for (let i = 0; i < n; i++) buf[i] = i % 251;
    if (q.get('cl') === '1') res.setHeader('content-length', String(n));
    res.setHeader('content-type', 'application/octet-stream');
    let off = 0;
    const next = () => {
      if (off >= n) return res.end();
      const end = Math.min(n, off + chunk);
      res.write(buf.subarray(off, end));
      off = end;
      if (delay) setTimeout(next, delay); else setImmediate(next);
    };
    return next();
  }
  if (p === '/stall') { stalled.push(res); return; }
  if (p === '/stall/release') {
    for (const r of stalled.splice(0)) if (!r.writableEnded) { r.statusCode = 503; r.end(); }
    return res.end('ok');
  }
  if (p === '/stall-body') {
    const n = Number(q.get('n') || 1024);
    res.setHeader('content-length', q.get('cl') || String(n * 4));
    res.write(Buffer.alloc(n, 7));
    held.push(res);
    return;
  }
  if (p === '/endless') {
    const most = Number(q.get('n') || 2 ** 31);
    if (q.get('cl') !== null) res.setHeader('content-length', q.get('cl'));
    const piece = Buffer.alloc(65536);
    for (let i = 0; i < piece.length; i++) piece[i] = i % 251;
    let sent = 0;
    const until = Date.now() + 60000;
    const more = () => {
      while (sent < most && Date.now() < until && !res.destroyed) {
        const part = most - sent < piece.length ? piece.subarray(0, most - sent) : piece;
        sent += part.length;
        if (!res.write(part)) return res.once('drain', more);
      }
      res.end();
    };
    // How much went out before the client hung up, on the request's log entry.
    res.on('close', () => {
      const entry = log.findLast((e) => e.path === req.url);
      if (entry) entry.sentAtClose = sent;
      sent = most;
    });
    return more();
  }
  if (p === '/drip') {
    const every = Number(q.get('every') || 500);
    let left = Number(q.get('n') || 100);
    const timer = setInterval(() => {
      if (left-- <= 0 || res.destroyed) { clearInterval(timer); return res.end(); }
      res.write('x');
    }, every);
    res.on('close', () => clearInterval(timer));
    return;
  }
  if (p === '/upload') { res.statusCode = Number(q.get('status') || 200); return res.end('uploaded'); }
  res.statusCode = 404; res.end('no route');
}

const server = h2
  ? require('http2').createSecureServer({ ...opts, allowHTTP1: true }, handler)
  : require('https').createServer(opts, handler);
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => { process.stdout.write(server.address().port + '\n'); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
