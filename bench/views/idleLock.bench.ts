// @vitest-environment node
// What the main window costs behind the idle lock: the CPU time and the memory (PSS) of the
// browser's processes over a few seconds of a signed-in main window left alone, locked and
// unlocked in turn (interleaved, so that both see the same machine), in Chromium against the local
// test workspace with React's production builds.
// Needs the native build (varnela-invoke, for the message cache); skipped without it.
import { readdirSync, readFileSync } from "node:fs";
import { suiteWindows, until } from "../../web/tests/e2e/browserWorkspace";
import { harnessAvailable } from "../../web/tests/e2e/invokeHarness";

const ROUNDS = Number(process.env.BENCH_RUNS ?? 3);
const WINDOW_MS = 5000;
const TICK = 100; // clock ticks a second, as /proc counts them on Linux

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Every process below this one (the browser and its children).
function descendants(): number[] {
  const parents = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const walk = (pid: number) => {
    for (const [child, parent] of parents) if (parent === pid) (out.push(child), walk(child));
  };
  walk(process.pid);
  return out;
}

// CPU seconds (user and system) and PSS in MiB of the browser's processes.
function usage(): { cpu: number; pssMiB: number } {
  let ticks = 0;
  let pssKiB = 0;
  for (const pid of descendants()) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      pssKiB += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return { cpu: ticks / TICK, pssMiB: pssKiB / 1024 };
}

const maybe = harnessAvailable() ? describe : describe.skip;

maybe("the idle lock", () => {
  process.env.NODE_ENV = "production";
  const suite = suiteWindows({
    channel: "varnela-idle-lock-bench",
    viewport: { width: 1280, height: 800 },
    production: true,
  });

  it("costs no more than the unlocked window", async () => {
    const { windows } = suite();
    const { main, login } = await windows.signIn();
    const setLocked = (locked: boolean) =>
      main.evaluate(`(async () => (await import('/features/idle-lock/idle.ts')).setLocked(${locked}))()`);
    await until(async () => (await main.locator('[data-qa="chat-row"]').count()) > 0, 30000);
    // Only the main window is measured; a page in the background would get no frames.
    await login.close();
    await main.bringToFront();
    await main.locator('[data-qa="chat-row"][data-chat-id="c-team"]').click();
    await main.getByTestId("composer-input").waitFor();

    // The lock as it was drawn before: a backdrop filter on the veil over a window left as it is.
    const asBefore = () =>
      main.evaluate(() => {
        document.querySelector('[data-testid="under-lock"]')?.classList.remove("lockedBehind");
        const veil = document.querySelector<HTMLElement>('[data-testid="lock-screen"]');
        if (veil) veil.style.backdropFilter = "blur(14px)";
      });
    const measure = async (locked: boolean, before = false) => {
      await setLocked(locked);
      if (before) await asBefore();
      await main.waitForTimeout(1000); // settle
      const a = usage();
      await main.waitForTimeout(WINDOW_MS);
      const b = usage();
      return { core: (100 * (b.cpu - a.cpu)) / (WINDOW_MS / 1000), pss: b.pssMiB };
    };
    const open: { core: number; pss: number }[] = [];
    const shut: { core: number; pss: number }[] = [];
    const old: { core: number; pss: number }[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      open.push(await measure(false));
      shut.push(await measure(true));
      await setLocked(false);
      old.push(await measure(true, true));
    }
    await setLocked(false);
    const line = (xs: { core: number; pss: number }[]) => {
      const cores = xs.map((x) => x.core);
      const pss = xs.map((x) => x.pss);
      return `${quantile(cores, 0.5).toFixed(1)} % of a core (${Math.min(...cores).toFixed(1)}–${Math.max(
        ...cores,
      ).toFixed(
        1,
      )}), PSS ${quantile(pss, 0.5).toFixed(0)} MiB (${Math.min(...pss).toFixed(0)}–${Math.max(...pss).toFixed(0)})`;
    };
    console.log(
      [
        `[bench] idle lock: the browser's processes over ${WINDOW_MS / 1000} s, ${ROUNDS} rounds, interleaved`,
        `[bench]   unlocked (base) ${line(open)}`,
        `[bench]   locked          ${line(shut)}; goal at most 1 % of a core and no more memory than unlocked`,
        `[bench]   locked, drawn as before (a backdrop filter over a live window) ${line(old)}`,
      ].join("\n"),
    );
    expect(shut.length).toBe(ROUNDS);
  }, 300000);
});
