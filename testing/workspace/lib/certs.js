// Leaf certificate for every host name the server answers, signed by this machine's test CA.
// Issued by testing/tls/issue-cert.sh and cached under .state/ by the set of names, so that
// parallel test servers share one certificate instead of each generating an RSA key.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const wsRoot = path.resolve(here, '..');
const issueScript = path.resolve(wsRoot, '..', 'tls', 'issue-cert.sh');
const MAX_AGE_MS = 20 * 24 * 3600 * 1000; // issue-cert.sh signs for 30 days

export function caDir() {
  return process.env.VARNELA_TEST_CA_DIR || '/var/lib/varnela-test-ca';
}

export function loadCertificate(names, { stateDir = path.join(wsRoot, '.state') } = {}) {
  const unique = [...new Set(names.map((n) => n.toLowerCase()))].sort();
  const digest = createHash('sha256').update(caDir() + '\n' + unique.join('\n')).digest('hex').slice(0, 16);
  const dir = path.join(stateDir, 'certs', digest);
  const crt = path.join(dir, 'server.crt');
  const key = path.join(dir, 'server.key');
  const fresh = fs.existsSync(crt) && fs.existsSync(key) && Date.now() - fs.statSync(crt).mtimeMs < MAX_AGE_MS;
  if (!fresh) {
    if (!fs.existsSync(path.join(caDir(), 'ca.key'))) {
      throw new Error(`test CA not found in ${caDir()}: run testing/tls/trust.sh first`);
    }
    fs.mkdirSync(path.join(stateDir, 'certs'), { recursive: true });
    const tmp = path.join(stateDir, 'certs', `.tmp-${process.pid}-${randomBytes(4).toString('hex')}`);
    execFileSync('bash', [issueScript, tmp, ...unique], { stdio: ['ignore', 'ignore', 'pipe'] });
    if (fs.existsSync(dir)) {
      const otherFresh = fs.existsSync(crt) && Date.now() - fs.statSync(crt).mtimeMs < MAX_AGE_MS;
      if (!otherFresh) fs.rmSync(dir, { recursive: true, force: true });
    }
    try {
      fs.renameSync(tmp, dir);
    } catch {
      // Another server issued the same set at the same moment; use theirs.
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  }
  return {
    cert: fs.readFileSync(crt),
    key: fs.readFileSync(key),
    ca: fs.readFileSync(path.join(caDir(), 'ca.crt')),
    certPath: crt,
    keyPath: key,
    caPath: path.join(caDir(), 'ca.crt'),
  };
}
