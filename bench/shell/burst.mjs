// Sends a burst of messages into one conversation through the test workspace's control channel,
// as fast as the server takes them (16 requests at a time): each reaches the members' sockets as
// `msg:new`. Writes how many were sent so far into PROGRESS (first at 0), every 50 messages.
//   node burst.mjs CONTROL CONV_ID SENDER_ID COUNT PROGRESS
import http from 'node:http';
import { writeFileSync } from 'node:fs';

const [control, convId, senderId, countText, progress] = process.argv.slice(2);
const count = Number(countText);
const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
const url = new URL('/messages', control);

function post(n) {
  const body = JSON.stringify({ convId, senderId, text: `dalga ${n}: toplantı notları ve ekler` });
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', agent, headers: { 'content-type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
}

let next = 0;
let sent = 0;
writeFileSync(progress, '0\n');
async function worker() {
  while (next < count) {
    await post(next++);
    if (++sent % 50 === 0) writeFileSync(progress, `${sent}\n`);
  }
}
await Promise.all(Array.from({ length: 16 }, worker));
writeFileSync(progress, `${sent} done\n`);
agent.destroy();
