// Pieces of the tests that run against the local test workspace server in Node.
import https from 'node:https';
import type { FakeReply, FakeRequest } from '../../session/testSupport';

/** The test workspace server as the browser tests start it in their own process. */
export interface WorkspaceServer {
  port: number;
  caPath: string;
  certPath: string;
  hostFor(slug: string): string;
  close(): Promise<void>;
}

/* eslint-disable @typescript-eslint/no-explicit-any */
/** The workspace server's control client (testing/workspace/lib/testclient.js). */
export interface Control {
  get(path: string): Promise<any>;
  post(path: string, body?: unknown): Promise<any>;
  patch(path: string, body?: unknown): Promise<any>;
  del(path: string): Promise<unknown>;
  reset(seed?: string): Promise<unknown>;
  fault(kind: string, options: unknown): Promise<unknown>;
  clearFaults(): Promise<unknown>;
  waitLog(filter: Record<string, string>, timeoutMs?: number): Promise<{ n: number }>;
  mark(): Promise<number>;
  log(filter?: Record<string, string>): Promise<Array<Record<string, any>>>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** What the native side answers for one `api_fetch`: a real HTTPS request trusting the test CA. */
export function nativeFetcher(ca: Buffer): (req: FakeRequest) => Promise<FakeReply> {
  return (req) =>
    new Promise((resolve, reject) => {
      const request = https.request(new URL(req.url), { method: req.method, headers: req.headers, ca }, (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('error', reject);
        res.on('end', () => {
          const headers: Array<[string, string]> = [];
          for (const [k, v] of Object.entries(res.headers))
            if (v !== undefined) headers.push([k, Array.isArray(v) ? v.join(', ') : v]);
          resolve({
            status: res.statusCode ?? 0,
            statusText: res.statusMessage ?? '',
            headers,
            bytes: new Uint8Array(Buffer.concat(chunks)),
          });
        });
      });
      request.on('error', reject);
      if (req.body !== undefined) request.write(req.body);
      request.end();
    });
}
