// The native side of browser test pages, served in Node: the pages run on the test backend,
// whose commands come here through an exposed function, so `api_fetch` sends real HTTPS
// requests to the workspace server and the secret store outlives a page (a restart of the
// program). Commands this class does not answer go to `extra` (for example the real message
// cache through the command harness).
import https from 'node:https';
import type { Page } from 'playwright-core';
import { frame } from '../../session/testSupport';

export type NativeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class NativeSide {
  secrets = new Map<string, string>();
  settings: string | null = null;
  loginTarget: string | null = null;
  sessionPin: string | null = null;
  windowCalls: Array<{ cmd: string; label: string }> = [];
  extra = new Map<string, NativeHandler>();
  private inflight = new Map<string, AbortController>();

  constructor(private ca: Buffer) {}

  reset(): void {
    this.secrets.clear();
    this.settings = null;
    this.loginTarget = null;
    this.sessionPin = null;
    this.windowCalls = [];
    this.extra.clear();
  }

  private pin(host: unknown): string {
    const text = String(host);
    if (!/^[a-z0-9-]+(\.[a-z0-9-]+)+(:\d{1,5})?$/.test(text) || /^[\d.]+(:\d+)?$/.test(text))
      throw `geçersiz sunucu adresi: ${text}`;
    return text;
  }

  async handle(label: string, cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const extra = this.extra.get(cmd);
    if (extra) return extra(args);
    switch (cmd) {
      case 'secret_get':
        return this.secrets.get(String(args.key)) ?? null;
      case 'secret_set':
        this.secrets.set(String(args.key), String(args.value));
        return null;
      case 'secret_delete':
        this.secrets.delete(String(args.key));
        return null;
      case 'settings_get':
        return this.settings;
      case 'settings_set':
        this.settings = String(args.value);
        return null;
      case 'host_pin_login_target':
        return (this.loginTarget = this.pin(args.host));
      case 'host_pin_session_set':
        return (this.sessionPin = this.pin(args.host));
      case 'host_pin_clear':
        this.loginTarget = this.sessionPin = null;
        return null;
      case 'api_fetch':
        return this.fetch(args);
      case 'api_fetch_cancel':
        this.inflight.get(String(args.cancelId))?.abort();
        return null;
      case 'plugin:window|get_all_windows':
        return ['login', 'main', 'settings'];
      case 'plugin:app|version':
        return '1.5.0';
      default:
        if (cmd.startsWith('plugin:window|'))
          this.windowCalls.push({ cmd: cmd.slice('plugin:window|'.length), label: String(args.label ?? label) });
        return null;
    }
  }

  // What the native request path does: the scope check, one HTTPS request, the reply frame.
  private async fetch(args: Record<string, unknown>): Promise<string> {
    const url = new URL(String(args.url));
    if (url.protocol !== 'https:' || (url.host !== this.loginTarget && url.host !== this.sessionPin))
      throw 'URL izin verilen kapsamın dışında';
    const controller = new AbortController();
    const cancelId = typeof args.cancelId === 'string' ? args.cancelId : null;
    if (cancelId) this.inflight.set(cancelId, controller);
    try {
      const reply = await new Promise<{
        status: number;
        statusText: string;
        headers: Array<[string, string]>;
        body: Buffer;
      }>((done, fail) => {
        const req = https.request(
          url,
          {
            method: String(args.method),
            headers: args.headers as Record<string, string>,
            ca: this.ca,
            signal: controller.signal,
          },
          (res) => {
            const chunks: Buffer[] = [];
            res.on('data', (c: Buffer) => chunks.push(c));
            res.on('end', () => {
              const headers: Array<[string, string]> = [];
              for (let i = 0; i < res.rawHeaders.length; i += 2)
                headers.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
              done({
                status: res.statusCode ?? 0,
                statusText: res.statusMessage ?? '',
                headers,
                body: Buffer.concat(chunks),
              });
            });
            res.on('error', fail);
          },
        );
        req.on('error', (e) =>
          fail(controller.signal.aborted ? 'istek iptal edildi' : `bağlantı hatası: ${e.message}`),
        );
        if (typeof args.body === 'string') req.write(args.body);
        req.end();
      });
      return Buffer.from(
        frame(
          { status: reply.status, statusText: reply.statusText, url: url.href, headers: reply.headers },
          new Uint8Array(reply.body),
        ),
      ).toString('base64');
    } finally {
      if (cancelId) this.inflight.delete(cancelId);
    }
  }

  /** Serves one page's commands; a failure travels as its own value, so its text arrives unchanged. */
  async expose(page: Page, label: string): Promise<void> {
    await page.exposeFunction('__varnelaNative', async (cmd: string, args: Record<string, unknown>) => {
      try {
        return { ok: (await this.handle(label, cmd, args ?? {})) ?? null };
      } catch (error) {
        return { err: typeof error === 'string' ? error : String(error) };
      }
    });
  }
}

// The page's test backend: every command goes to the Node side above.
export function installBackend(config: { label: string; commands: string[]; channel: string }) {
  type Answer = { ok?: unknown; err?: string };
  const w = window as unknown as {
    __varnelaNative(cmd: string, args: unknown): Promise<Answer>;
    __VARNELA_TEST_BACKEND__: unknown;
  };
  const call = async (cmd: string, args: unknown) => {
    const answer = await w.__varnelaNative(cmd, args);
    if (answer.err !== undefined) throw answer.err;
    return answer.ok;
  };
  const handlers: Record<string, (args: unknown) => Promise<unknown>> = {};
  for (const cmd of config.commands) handlers[cmd] = (args) => call(cmd, args);
  handlers.api_fetch = async (args) => {
    const text = atob(String(await call('api_fetch', args)));
    return Uint8Array.from(text, (c) => c.charCodeAt(0));
  };
  w.__VARNELA_TEST_BACKEND__ = { label: config.label, channel: config.channel, handlers };
}

export const SESSION_COMMANDS = [
  'secret_get',
  'secret_set',
  'secret_delete',
  'settings_get',
  'settings_set',
  'host_pin_login_target',
  'host_pin_session_set',
  'host_pin_clear',
  'api_fetch_cancel',
  'msgdb_wipe',
  'media_cache_wipe',
  'plugin:app|version',
  'plugin:window|get_all_windows',
  'plugin:window|show',
  'plugin:window|hide',
  'plugin:window|set_focus',
];
