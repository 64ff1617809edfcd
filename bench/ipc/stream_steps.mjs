// Where a streamed blob's time goes, seen by the engine: runs RUNS pairs of the login page's
// `api_fetch` of URL read as a streamed blob (bridge.js's invokeStreamed) and the page's own
// fetch(URL).blob(), taking turns, with the engine's network events heard through its remote
// debugging port, and prints for each side the medians of: the call as the page timed it (and
// within it, when fetch() gave the head and when blob() gave the blob), the
// request sent to its head answered (the first byte: the streamed post's head goes out with the
// body's first piece), to its last data, and to its end; the data's pieces as the engine counted
// them and their largest gap. Listening to the network events costs time of its own: these are
// steps to compare, not the benchmark's figures.
//   node stream_steps.mjs PORT URL RUNS
import { pageOf } from '../shell/cdp_session.mjs';

const [port, url, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 10;

const s = await pageOf(port, 'login');
if (!s) throw new Error('no login page');
const requests = new Map();
const of = (id) => requests.get(id) ?? requests.set(id, { data: [] }).get(id);
s.on('Network.requestWillBeSent', (p) => Object.assign(of(p.requestId), { url: p.request.url, sent: p.timestamp }));
s.on('Network.responseReceived', (p) => (of(p.requestId).head = p.timestamp));
s.on('Network.dataReceived', (p) => of(p.requestId).data.push([p.timestamp, p.dataLength]));
s.on('Network.loadingFinished', (p) => (of(p.requestId).end = p.timestamp));
await s.call('Network.enable', { maxTotalBufferSize: 0, maxResourceBufferSize: 0 });

const script = `(async () => {
  const ipc = window.__VARNELA_IPC__;
  const args = { method: 'GET', url: ${JSON.stringify(url)}, headers: {}, followRedirects: true };
  const streamed = async () => (await ipc.invokeStreamed('api_fetch', args)).blob.size;
  const page = async () => (await (await fetch(${JSON.stringify(url)})).blob()).size;
  // Both sides' fetch(), bridge.js's included, marked when its head and its blob come.
  const own = window.fetch;
  let marks = {};
  window.fetch = async (...a) => {
    const res = await own(...a);
    marks.head = performance.now();
    const blob = res.blob.bind(res);
    res.blob = async () => { const b = await blob(); marks.blob = performance.now(); return b; };
    return res;
  };
  const time = async (f, side) => {
    marks = {};
    const t = performance.now();
    await f();
    const end = performance.now();
    side.call.push(end - t); side.head.push(marks.head - t); side.blob.push(marks.blob - t);
  };
  const out = {};
  for (const k of ['api', 'page']) out[k] = { call: [], head: [], blob: [] };
  try {
    for (let w = 0; w < 3; w++) { await streamed(); await page(); }
    for (let run = 0; run < ${runs}; run++) {
      if (run % 2 === 0) { await time(streamed, out.api); await time(page, out.page); }
      else { await time(page, out.page); await time(streamed, out.api); }
    }
  } finally {
    window.fetch = own;
  }
  return out;
})()`;
const answer = await s.call('Runtime.evaluate', { expression: script, awaitPromise: true, returnByValue: true });
s.close();
if (answer.error || answer.result?.exceptionDetails) {
  console.error(JSON.stringify(answer.error ?? answer.result.exceptionDetails));
  process.exit(1);
}
const timed = answer.result.result.value;

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? (v[(v.length - 1) >> 1] + v[v.length >> 1]) / 2 : NaN;
};
const ms = (x) => `${x.toFixed(1).padStart(6)} ms`;
// The requests of each side, without the warm-up calls (three each, the first ones sent).
const sides = {
  api: [...requests.values()].filter((r) => r.url?.includes('/ipc/api_fetch') && r.end),
  page: [...requests.values()].filter((r) => r.url === url && r.end),
};
for (const [name, list] of Object.entries(sides)) {
  const rs = list.sort((a, b) => a.sent - b.sent).slice(3);
  const gaps = rs.map((r) => Math.max(0, ...r.data.map(([t], i) => (i ? t - r.data[i - 1][0] : t - r.head))) * 1000);
  const last = rs.map((r) => ((r.data.at(-1)?.[0] ?? r.end) - r.sent) * 1000);
  console.log(
    `${name === 'api' ? 'api_fetch streamed' : "page's fetch()    "}  call ${ms(median(timed[name].call))} ` +
      `(head ${ms(median(timed[name].head))}, blob ${ms(median(timed[name].blob))})   ` +
      `first byte ${ms(median(rs.map((r) => (r.head - r.sent) * 1000)))}   last data ${ms(median(last))}   ` +
      `end ${ms(median(rs.map((r) => (r.end - r.sent) * 1000)))}   pieces ${median(rs.map((r) => r.data.length))} ` +
      `of ${(median(rs.flatMap((r) => r.data.map(([, n]) => n))) / 1024).toFixed(0)} KiB, largest gap ${ms(median(gaps))}` +
      `   (${rs.length} runs)`,
  );
}
