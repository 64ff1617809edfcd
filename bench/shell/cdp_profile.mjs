// Records the engine's CPU profile of one window's page while a script runs in it, through the
// engine's own remote debugging port (as cdp.mjs), and prints where the page's main thread spent
// its time: self time by function (name, script position) and the whole sampled time, busy and
// idle. The profile itself goes to OUT (a .cpuprofile the browser's tools open).
//   node cdp_profile.mjs PORT LABEL SCRIPT OUT [TOP]
import { pageOf } from './cdp_session.mjs';
import { writeFileSync } from 'node:fs';

const [port, label, script, out, topText] = process.argv.slice(2);
const top = Number(topText) || 25;

// Self time per function, from the sampled stacks: each sample's time goes to its leaf node.
function summary(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let total = 0;
  for (let i = 0; i < profile.samples.length; i++) {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const f = byId.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').at(-1)}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + dt);
    total += dt;
  }
  const idle = [...self].filter(([k]) => k.startsWith('(idle)')).reduce((a, [, v]) => a + v, 0);
  const lines = [...self]
    .filter(([k]) => !k.startsWith('(idle)'))
    .sort((a, b) => b[1] - a[1])
    .slice(0, top);
  console.log(`sampled ${total.toFixed(1)} ms: busy ${(total - idle).toFixed(1)} ms, idle ${idle.toFixed(1)} ms`);
  for (const [k, v] of lines) console.log(`${v.toFixed(1).padStart(8)} ms  ${k}`);
}

const s = await pageOf(port, label);
if (!s) {
  console.error(`no page of window ${label}`);
  process.exit(1);
}
await s.call('Profiler.enable');
await s.call('Profiler.setSamplingInterval', { interval: 100 });
await s.call('Profiler.start');
const answer = await s.call('Runtime.evaluate', {
  expression: `(async () => { ${script} })()`,
  awaitPromise: true,
  returnByValue: true,
});
const stopped = await s.call('Profiler.stop');
s.close();
if (answer.error || answer.result?.exceptionDetails) {
  console.error(JSON.stringify(answer.error ?? answer.result.exceptionDetails));
  process.exit(1);
}
writeFileSync(out, JSON.stringify(stopped.result.profile));
console.log(`the script answered ${JSON.stringify(answer.result.result.value ?? null)}`);
summary(stopped.result.profile);
