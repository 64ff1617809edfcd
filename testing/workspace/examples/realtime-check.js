#!/usr/bin/env node
// Signs two users in, connects both with the client's handshake, sends one message from the
// first and waits for it at the second. Exits 0 when the message arrived with its seq.
//   node examples/realtime-check.js --host acme.varnela.test:PORT [--conv c-ab]
//        [--from alice@acme.test] [--to bob@acme.test] [--password Parola123!]
import { randomUUID } from 'node:crypto';
import { apiClient, connectSocket, emitAck, once } from '../lib/testclient.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const host = args.host;
if (!host) {
  console.error('--host HOST:PORT is required');
  process.exit(2);
}
const conv = args.conv || 'c-ab';
const password = args.password || 'Parola123!';

async function signIn(email) {
  const api = apiClient(host);
  const login = await api.login(email, password);
  const socket = await connectSocket(host, { token: login.tokens.accessToken, deviceId: login.tokens.deviceId, transports: ['polling', 'websocket'] });
  const ready = await once(socket, 'conn:ready');
  console.log(`${email}: conn:ready ${JSON.stringify(ready)}`);
  return socket;
}

const sender = await signIn(args.from || 'alice@acme.test');
const receiver = await signIn(args.to || 'bob@acme.test');
const arrived = once(receiver, 'msg:new');
const ack = await emitAck(sender, 'msg:send', { convId: conv, clientMessageId: randomUUID(), type: 'text', body: `Deneme ${new Date().toISOString()}`, replyTo: null, fileRef: null, forwardOf: null, mentions: [] });
console.log(`ack: ${JSON.stringify(ack)}`);
const msg = await arrived;
console.log(`delivered to the second connection: seq ${msg.seq}, body ${JSON.stringify(msg.body)}`);
sender.close();
receiver.close();
process.exit(ack.ok && msg.seq === ack.data.message.seq ? 0 : 1);
