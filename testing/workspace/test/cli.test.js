import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once as onceEvent } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { controlClient, request } from '../lib/testclient.js';

test('the command line prints one JSON line with the chosen ports, serves, and stops on SIGTERM', async () => {
  const script = fileURLToPath(new URL('../server.js', import.meta.url));
  const child = spawn(process.execPath, [script, '--port', '0', '--control-port', '0', '--access-ttl', '120'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const [line] = await onceEvent(createInterface({ input: child.stdout }), 'line');
    const info = JSON.parse(line);
    assert.equal(info.ready, true);
    assert.ok(info.port > 0 && info.controlPort > 0 && info.port !== info.controlPort);
    const acme = info.tenants.find((x) => x.slug === 'acme');
    assert.equal(acme.host, `acme.varnela.test:${info.port}`);
    const health = await request(`https://${acme.host}/api/v1/health`, { ca: info.ca });
    assert.equal(health.status, 200);
    const login = await request(`https://${acme.host}/api/v1/auth/login`, { method: 'POST', body: { email: 'alice@acme.test', password: 'Parola123!', device: {} }, ca: info.ca });
    assert.equal(login.json().tokens.accessExpiresIn, 120);
    assert.equal((await controlClient(info.controlPort).get('/')).port, info.port);
  } finally {
    child.kill('SIGTERM');
  }
  const [code] = await onceEvent(child, 'exit');
  assert.equal(code, 0);
});
