// The baseline of the follow benchmark: a bare socket client of the test workspace, signed in as
// the user the client runs as, that only takes in messages. It writes "ready" into READY once its
// socket is ready, then waits until COUNT messages of the conversation whose text starts with TAG
// have arrived and prints when the last one did (epoch ms).
//   node bare_socket.mjs HOST EMAIL CONV_ID COUNT TAG READY
import { writeFileSync } from 'node:fs';
import { apiClient, connectSocket, once } from '../../testing/workspace/lib/testclient.js';

const [host, email, convId, countText, tag, ready] = process.argv.slice(2);
const count = Number(countText);
const api = apiClient(host);
const login = await api.login(email, 'Parola123!');
const socket = await connectSocket(host, { token: login.tokens.accessToken, deviceId: login.tokens.deviceId });
await once(socket, 'conn:ready', 20_000);
let seen = 0;
const arrived = new Promise((resolve) =>
  socket.on('msg:new', (m) => {
    if (m?.convId !== convId || !String(m.body ?? '').startsWith(tag)) return;
    if (++seen === count) resolve(Date.now());
  }),
);
writeFileSync(ready, 'ready\n');
console.log(await arrived);
socket.close();
process.exit(0);
