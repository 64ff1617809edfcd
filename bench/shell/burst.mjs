// Sends a burst of messages into one conversation through the test workspace's control channel,
// as fast as the server takes them (IN_FLIGHT requests at a time, 16 unless given): each reaches
// the members' sockets as `msg:new`. Writes how many were sent so far into PROGRESS (first at 0),
// every 50 messages; the last line adds when the first send started and the last one was taken
// (epoch ms), and the number in the text of the newest message (the one the server gave the
// highest seq): "COUNT done FIRST LAST NEWEST".
// TAG, when given, starts each text, so that a run's bursts tell their messages apart.
//   node burst.mjs CONTROL CONV_ID SENDER_ID COUNT PROGRESS [IN_FLIGHT] [TAG]
import http from 'node:http';
import { writeFileSync } from 'node:fs';

const [control, convId, senderId, countText, progress, inFlightText, tag = ''] = process.argv.slice(2);
const count = Number(countText);
const inFlight = Number(inFlightText) || 16;
const agent = new http.Agent({ keepAlive: true, maxSockets: inFlight });
const url = new URL('/messages', control);

function post(n) {
  const body = JSON.stringify({ convId, senderId, text: `${tag}dalga ${n}: toplantı notları ve ekler` });
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', agent, headers: { 'content-type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () =>
        res.statusCode === 200 ? resolve(JSON.parse(text).seq) : reject(new Error(`status ${res.statusCode}`)),
      );
    });
    req.on('error', reject);
    req.end(body);
  });
}

let next = 0;
let sent = 0;
let lastAt = 0;
writeFileSync(progress, '0\n');
const firstAt = Date.now();
// With many in flight the server may take a later message first: the newest (highest seq) is not
// always the last one numbered.
let newestSeq = 0;
let newest = -1;
async function worker() {
  while (next < count) {
    const n = next++;
    const seq = await post(n);
    if (seq > newestSeq) [newestSeq, newest] = [seq, n];
    lastAt = Date.now();
    if (++sent % 50 === 0) writeFileSync(progress, `${sent}\n`);
  }
}
await Promise.all(Array.from({ length: inFlight }, worker));
writeFileSync(progress, `${sent} done ${firstAt} ${lastAt} ${newest}\n`);
agent.destroy();
