// Shared set-up of the server's own tests: one server per test file, on random ports.
import { startServer } from '../server.js';
import { apiClient, connectSocket, controlClient, once } from '../lib/testclient.js';

export async function setup(options = {}) {
  const server = await startServer({ port: 0, controlPort: 0, ...options });
  const ctl = controlClient(server);
  const host = (slug = 'acme') => server.hostFor(slug);
  const api = (slug = 'acme') => apiClient(host(slug), { ca: server.caPath });
  const sockets = [];
  // Signs in and opens a socket that has received conn:ready.
  const signedInSocket = async (email, slug = 'acme') => {
    const a = api(slug);
    const login = await a.login(email, 'Parola123!');
    const socket = await connectSocket(host(slug), { token: login.tokens.accessToken, deviceId: login.tokens.deviceId, ca: server.caPath });
    sockets.push(socket);
    const ready = await once(socket, 'conn:ready');
    return { api: a, login, socket, ready };
  };
  const close = async () => {
    for (const s of sockets) s.close();
    await server.close();
  };
  return { server, ctl, host, api, signedInSocket, sockets, close };
}

// Collects every event of the names on a socket, in order.
export function recorder(socket, names) {
  const seen = [];
  for (const name of names) socket.on(name, (p) => seen.push([name, p]));
  return seen;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
