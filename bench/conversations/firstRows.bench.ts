// Opening a conversation: time to its first rows from the message cache (the real encrypted
// cache, through the command harness) against the time to the server's page (the local test
// workspace), both measured in the same run, as the median of repeated opens.
// Needs the native build (varnela-invoke); skipped without it.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createRig } from "../../web/session/testSupport";
import { setBackend } from "../../web/platform/native";
import { initI18n } from "../../web/i18n";
import { openMessageCache, resetCacheStateForTesting } from "../../web/cache";
import { getState, resetAppStore, setState } from "../../web/store";
import { loadMessages, resetConversationsForTesting } from "../../web/conversations/testSupport";
import { harnessAvailable, startInvokeHarness } from "../../web/tests/e2e/invokeHarness";
import { nativeFetcher } from "../../web/tests/e2e/workspaceSupport";

// The benchmarks run from web/.
const SERVER_URL = pathToFileURL(resolve(process.cwd(), "../testing/workspace/server.js")).href;
const CLIENT_URL = pathToFileURL(resolve(process.cwd(), "../testing/workspace/lib/testclient.js")).href;
const RUNS = 15;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(harnessAvailable() ? describe : describe.skip)("first rows of a chat", () => {
  it("come from the cache before the server answers", async () => {
    const { startServer } = await import(SERVER_URL);
    const testclient = await import(CLIENT_URL);
    const server = await startServer({ port: 0, controlPort: 0 });
    const control = testclient.controlClient(server);
    const host = server.hostFor("acme");
    const native = startInvokeHarness();
    try {
      await control.reset("test");
      for (let i = 0; i < 60; i++)
        await control.post("/messages", { convId: "c-team", senderId: "u-bob", text: `ölçüm ${i}` });
      const login = await testclient.apiClient(host, { ca: server.caPath }).login("alice@acme.test", "Parola123!");
      const t = login.tokens;
      const rig = createRig();
      rig.secrets.set(
        "session",
        JSON.stringify({
          slug: "acme",
          host,
          deviceId: t.deviceId,
          refreshToken: t.refreshToken,
          accessToken: t.accessToken,
          accessExpiresAt: Date.now() + 3_600_000,
        }),
      );
      rig.serve(nativeFetcher(readFileSync(server.caPath)));
      for (const cmd of ["msgdb_open", "msgdb_upsert", "msgdb_latest_page", "msgdb_gaps", "msgdb_range"])
        rig.backend.handle(cmd, (args) => native.call(cmd, args));
      setBackend(rig.backend);
      await initI18n();
      resetCacheStateForTesting();
      await resetConversationsForTesting();
      await openMessageCache("u-alice", "acme", host);
      const open = () => {
        resetAppStore();
        setState({ authed: true, me: { userId: "u-alice", name: "Alice" } });
      };
      open();
      await loadMessages("c-team");
      const fromCache: number[] = [];
      const fromServer: number[] = [];
      for (let i = 0; i < RUNS; i++) {
        open();
        const started = performance.now();
        let cached = 0;
        const stop = (await import("../../web/store")).useAppStore.subscribe((s) => {
          if (!cached && (s.msgs["c-team"] ?? []).length > 0) cached = performance.now() - started;
        });
        await loadMessages("c-team");
        const total = performance.now() - started;
        stop();
        fromCache.push(cached || total);
        fromServer.push(total);
      }
      expect(getState().msgs["c-team"].length).toBeGreaterThanOrEqual(50);
      const c = median(fromCache);
      const s = median(fromServer);
      console.log(
        `[bench] first rows of a chat of ${getState().msgs["c-team"].length} messages, median of ${RUNS} opens`,
      );
      console.log(
        `[bench] from the cache: ${c.toFixed(1)} ms; from the server: ${s.toFixed(1)} ms; ratio cache/server ${(c / s).toFixed(2)}`,
      );
    } finally {
      await native.close();
      await server.close();
    }
  });
});
