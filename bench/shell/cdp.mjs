// Runs a script in one window's page of a client started with the engine's own remote debugging
// port (QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT), the way into the shipped executable, which
// has no test hooks. The script is the body of an async function; prints its value as JSON, or
// fails (exit 1) when no page of that window answers within 10 s.
//   node cdp.mjs PORT LABEL SCRIPT
import { session } from './cdp_session.mjs';

const [port, label, script] = process.argv.slice(2);

async function evaluate(target, expression) {
  const s = await session(target.webSocketDebuggerUrl);
  try {
    const msg = await s.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (msg.error || msg.result?.exceptionDetails)
      return { error: JSON.stringify(msg.error ?? msg.result.exceptionDetails) };
    return { value: msg.result.result.value };
  } finally {
    s.close();
  }
}

const deadline = Date.now() + 10_000;
while (Date.now() < deadline) {
  try {
    const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    for (const target of targets.filter((t) => t.type === 'page' && t.webSocketDebuggerUrl)) {
      const which = await evaluate(target, 'document.querySelector("[data-window]")?.dataset.window ?? null');
      if (which.value !== label) continue;
      const answer = await evaluate(target, `(async () => { ${script} })()`);
      if (answer.error) {
        console.error(answer.error);
        process.exit(1);
      }
      console.log(JSON.stringify(answer.value ?? null));
      process.exit(0);
    }
  } catch {
    // The engine's port is not open yet, or a page went away meanwhile: try again.
  }
  await new Promise((r) => setTimeout(r, 200));
}
process.exit(1);
