// The shell benchmark's HTTPS server: GET /bytes?n=N answers N bytes, readable from any origin.
// The same answers in plain HTTP on a second port, as a loopback listener of the client would
// hand over bytes it holds already.
// Usage: node bytes_server.js CERT_DIR ; prints its port on the first line, the plain one on the second.
'use strict';
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];
const opts = { key: fs.readFileSync(path.join(dir, 'server.key')), cert: fs.readFileSync(path.join(dir, 'chain.crt')) };
const bodies = new Map();
const answer = (req, res) => {
  const url = new URL(req.url, 'https://x');
  const n = Number(url.searchParams.get('n') || 0);
  if (!bodies.has(n)) bodies.set(n, Buffer.alloc(n, 7));
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': n,
                       'access-control-allow-origin': '*', 'cache-control': 'no-store' });
  res.end(bodies.get(n));
};
const server = require('https').createServer(opts, answer);
const plain = require('http').createServer(answer);
server.keepAliveTimeout = plain.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () =>
  plain.listen(0, '127.0.0.1', () => console.log(`${server.address().port}\n${plain.address().port}`)));
