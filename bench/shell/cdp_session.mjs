// One connection to a page of the engine's remote debugging port: `call(method, params)` sends a
// command and gives its answer; `on(method, handler)` hears the events of that name (with their
// params); `close()` ends the connection. Shared by the scripts that reach
// the shipped executable's pages this way (cdp.mjs, cdp_profile.mjs).
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// The WebSocket client the test workspace server's own packages bring.
const require = createRequire(fileURLToPath(new URL('../../testing/workspace/package.json', import.meta.url)));
const WebSocket = require('ws');

export function session(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 1 << 30 });
    let id = 0;
    const waiting = new Map();
    const heard = new Map();
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.method) return heard.get(msg.method)?.(msg.params);
      const done = waiting.get(msg.id);
      if (!done) return;
      waiting.delete(msg.id);
      done(msg);
    });
    ws.on('error', reject);
    ws.on('open', () =>
      resolve({
        call: (method, params = {}) =>
          new Promise((done) => {
            id += 1;
            waiting.set(id, done);
            ws.send(JSON.stringify({ id, method, params }));
          }),
        on: (method, handler) => heard.set(method, handler),
        close: () => ws.close(),
      }),
    );
  });
}

// A session on the page of the window labelled `wanted` among the engine's targets on `port`, or
// null when no page shows that window.
export async function pageOf(port, wanted) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
  for (const target of targets.filter((t) => t.type === 'page' && t.webSocketDebuggerUrl)) {
    const s = await session(target.webSocketDebuggerUrl);
    const which = await s.call('Runtime.evaluate', {
      expression: 'document.querySelector("[data-window]")?.dataset.window ?? null',
      returnByValue: true,
    });
    if (which.result?.result?.value === wanted) return s;
    s.close();
  }
  return null;
}
