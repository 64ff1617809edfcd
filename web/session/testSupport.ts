// Test support for the session modules: reply frames, a stubbed workspace behind `api_fetch`,
// and a secret store, all on the shell's test backend.
import { createTestBackend, type EventBus, type TestBackend } from '../platform/testing/testBackend';
import type { TokenGrant } from './types';

// The pieces of the session that tests beside it read directly.
export { PROFILE_KEY } from './session';

export interface FakeRequest {
  method: string;
  url: string;
  path: string; // path after /api/v1, without the query
  query: URLSearchParams;
  headers: Record<string, string>;
  body?: string;
  json?: unknown;
  cancelId?: string;
  followRedirects: boolean;
}

export interface FakeReply {
  status?: number;
  statusText?: string;
  json?: unknown;
  text?: string;
  bytes?: Uint8Array;
  headers?: Array<[string, string]>;
}

export type FakeRoute = (req: FakeRequest) => FakeReply | Promise<FakeReply>;

/** A reply frame: u32 LE metadata length, the JSON metadata, the body. */
export function frame(
  meta: { status: number; statusText?: string; url?: string; headers?: Array<[string, string]> },
  body: Uint8Array | string = new Uint8Array(),
): Uint8Array {
  const metaBytes = new TextEncoder().encode(
    JSON.stringify({
      status: meta.status,
      statusText: meta.statusText ?? '',
      url: meta.url ?? '',
      headers: meta.headers ?? [],
    }),
  );
  const bodyBytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const out = new Uint8Array(4 + metaBytes.length + bodyBytes.length);
  new DataView(out.buffer).setUint32(0, metaBytes.length, true);
  out.set(metaBytes, 4);
  out.set(bodyBytes, 4 + metaBytes.length);
  return out;
}

export function replyFrame(req: FakeRequest, reply: FakeReply): Uint8Array {
  const headers = [...(reply.headers ?? [])];
  let body: Uint8Array | string = reply.bytes ?? reply.text ?? '';
  if (reply.json !== undefined) {
    body = JSON.stringify(reply.json);
    headers.push(['Content-Type', 'application/json']);
  }
  const status = reply.status ?? 200;
  return frame(
    { status, statusText: reply.statusText ?? (status < 300 ? 'OK' : 'Error'), url: req.url, headers },
    body,
  );
}

export function toFakeRequest(args: Record<string, unknown>): FakeRequest {
  const url = String(args.url);
  const parsed = new URL(url);
  const body = typeof args.body === 'string' ? args.body : undefined;
  let json: unknown;
  if (body !== undefined) {
    try {
      json = JSON.parse(body);
    } catch {
      json = undefined;
    }
  }
  return {
    method: String(args.method),
    url,
    path: parsed.pathname.replace(/^\/api\/v1/, ''),
    query: parsed.searchParams,
    headers: (args.headers ?? {}) as Record<string, string>,
    body,
    json,
    cancelId: typeof args.cancelId === 'string' ? args.cancelId : undefined,
    followRedirects: args.followRedirects === true,
  };
}

export interface SessionTestRig {
  backend: TestBackend;
  secrets: Map<string, string>;
  requests: FakeRequest[];
  // Sets the workspace's answer to every api_fetch.
  serve(route: FakeRoute): void;
}

/** A window's backend; windows that share `secrets` share one secret store. */
export function createRig(
  options: { label?: string; secrets?: Map<string, string>; bus?: EventBus } = {},
): SessionTestRig {
  const secrets = options.secrets ?? new Map<string, string>();
  const requests: FakeRequest[] = [];
  let route: FakeRoute = () => ({ status: 404, json: { error: { code: 'NOT_FOUND' } } });
  const backend = createTestBackend({
    label: options.label ?? 'main',
    bus: options.bus,
    handlers: {
      secret_get: ({ key }) => secrets.get(String(key)) ?? null,
      secret_set: ({ key, value }) => {
        secrets.set(String(key), String(value));
        return null;
      },
      secret_delete: ({ key }) => {
        secrets.delete(String(key));
        return null;
      },
      host_pin_login_target: ({ host }) => host,
      host_pin_session_set: ({ host }) => host,
      host_pin_clear: () => null,
      settings_set: () => null,
      api_fetch_cancel: () => null,
      api_fetch: async (args) => {
        const req = toFakeRequest(args);
        requests.push(req);
        return replyFrame(req, await route(req));
      },
    },
  });
  return { backend, secrets, requests, serve: (r) => (route = r) };
}

export const HOST = 'acme.varnela.test';

export function sessionRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    slug: 'acme',
    host: HOST,
    deviceId: 'dev-1',
    refreshToken: 'r1',
    accessToken: 'a1',
    accessExpiresAt: Date.now() + 10 * 60_000,
    ...overrides,
  };
}

export function storeSession(rig: SessionTestRig, overrides: Record<string, unknown> = {}): void {
  rig.secrets.set('session', JSON.stringify(sessionRecord(overrides)));
}

/** A grant as the refresh endpoint answers it. */
export function grant(n: number, expiresIn = 900): TokenGrant {
  return { deviceId: 'dev-1', refreshToken: `r${n}`, accessToken: `a${n}`, accessExpiresIn: expiresIn };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 10): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
