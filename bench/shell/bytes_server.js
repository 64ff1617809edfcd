// The shell benchmark's HTTPS server: GET /bytes?n=N answers N bytes, readable from any origin.
// Usage: node bytes_server.js CERT_DIR ; prints its port on the first line.
'use strict';
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];
const opts = { key: fs.readFileSync(path.join(dir, 'server.key')), cert: fs.readFileSync(path.join(dir, 'chain.crt')) };
const bodies = new Map();
const server = require('https').createServer(opts, (req, res) => {
  const url = new URL(req.url, 'https://x');
  const n = Number(url.searchParams.get('n') || 0);
  if (!bodies.has(n)) bodies.set(n, Buffer.alloc(n, 7));
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': n,
                       'access-control-allow-origin': '*', 'cache-control': 'no-store' });
  res.end(bodies.get(n));
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
