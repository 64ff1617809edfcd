// @vitest-environment node
// A video of some 50 MiB in Chromium through the loopback listener (the real native stream,
// `media_stream_server`): the time from setting the element's source to its first frame
// (`loadeddata`) with the stream's blocks in no cache (from the server) and with them on disk
// from an earlier play (from the cache, after the process forgot what it held in memory), and
// the time from a seek to the middle to `seeked`, cold (no block of the middle cached) and warm
// (in memory). The baseline, in the same run and the same browser, is the same video element
// playing the same file straight from the store (its HTTPS URL), interleaved play by play.
// Every play runs in a fresh browser context, so Chromium's caches hold nothing of the stream.
// Needs the native build (media_stream_server, media_make_video); skipped without it.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { launchChromium } from "../../web/tests/e2e/harness";
import { spkiHash } from "../../web/tests/e2e/browserWorkspace";

// The benchmarks run from web/.
const BUILD = resolve(process.cwd(), "..", process.env.BUILD_DIR ?? "build");
const SERVER_BIN = join(BUILD, "bench", "media", "media_stream_server");
const MAKE_VIDEO = join(BUILD, "tests", "media", "media_make_video");
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

interface Started {
  origin: string;
  url: string;
  media: string;
  size: number;
}

// The native side: one command a line, one answer a line.
function startStreamServer(video: string) {
  const child = spawn(SERVER_BIN, [video], { stdio: ["pipe", "pipe", "inherit"] });
  const lines: string[] = [];
  const waiting: Array<(line: string) => void> = [];
  let buffer = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk: string) => {
    buffer += chunk;
    let at: number;
    while ((at = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      const w = waiting.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  const next = () =>
    new Promise<string>((res) => {
      const line = lines.shift();
      if (line !== undefined) res(line);
      else waiting.push(res);
    });
  return {
    pid: child.pid!,
    started: async () => JSON.parse(await next()) as Started,
    async send(command: string): Promise<string> {
      child.stdin.write(`${command}\n`);
      const answer = await next();
      if (command !== "stats" && answer !== "ok") throw new Error(`${command}: ${answer}`);
      return answer;
    },
    close: () => child.stdin.end(),
  };
}

interface Play {
  first: number;
  seek?: number;
  duration: number;
  firstRanges: string[];
  seekRanges: string[];
}

// Plays `src` in a fresh context: the time to the first frame and, with `seek`, to `seeked` after
// a seek to the middle; the Range of each request the element made before each event.
async function play(browser: Browser, src: string, seek: boolean): Promise<Play> {
  const context = await browser.newContext();
  const ranges = { first: [] as string[], seek: [] as string[] };
  let phase: "first" | "seek" | "" = "first";
  context.on("request", (r) => {
    if (r.url() === src && phase) ranges[phase].push(r.headers()["range"] ?? "");
  });
  const page = await context.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  const loaded = await page.evaluate(
    (url) =>
      new Promise<{ first: number; duration: number }>((res, rej) => {
        const v = document.createElement("video");
        v.muted = true;
        v.preload = "auto";
        document.body.appendChild(v);
        (window as unknown as { __v: HTMLVideoElement }).__v = v;
        v.addEventListener("error", () => rej(new Error(`video error ${v.error?.code}`)));
        const t0 = performance.now();
        v.addEventListener("loadeddata", () => res({ first: performance.now() - t0, duration: v.duration }), {
          once: true,
        });
        v.src = url;
      }),
    src,
  );
  phase = "";
  let seekMs: number | undefined;
  if (seek) {
    phase = "seek";
    seekMs = await page.evaluate(
      () =>
        new Promise<number>((res, rej) => {
          const v = (window as unknown as { __v: HTMLVideoElement }).__v;
          const t0 = performance.now();
          v.addEventListener("seeked", () => res(performance.now() - t0), { once: true });
          v.addEventListener("error", () => rej(new Error(`video error ${v.error?.code}`)));
          v.currentTime = v.duration / 2;
        }),
    );
    phase = "";
  }
  await context.close();
  return { ...loaded, seek: seekMs, firstRanges: ranges.first, seekRanges: ranges.seek };
}

// The bytes a listener reply to `range` announces (it goes on only as far as the element reads).
function replySpan(range: string, size: number): string {
  const m = /^bytes=(\d+)-(\d*)$/.exec(range);
  const from = m ? Number(m[1]) : 0;
  const asked = m && m[2] ? Number(m[2]) : size - 1;
  return `${from}-${Math.min(asked, size - 1)}`;
}

// One warm play: its seek, the replies asked for during it, and what the listener's counters
// moved by over the whole play (memory and disk hits, requests to the store).
function warmPlayLine(
  round: number,
  warm: Play,
  size: number,
  before: Record<string, number>,
  after: Record<string, number>,
): string {
  const moved = ["requests", "ramHits", "diskHits", "upstreamRequests"]
    .map((k) => `${k} +${after[k] - before[k]}`)
    .join(", ");
  const ranges = warm.seekRanges.map((r) => replySpan(r, size)).join(", ");
  return `[bench] warm play ${round + 1}: seek ${warm.seek!.toFixed(1)} ms, ranges of the seek ${ranges}; ${moved}`;
}

const ready = existsSync(SERVER_BIN) && existsSync(MAKE_VIDEO);

(ready ? describe : describe.skip)("first frame and seeks of a 50 MiB video", () => {
  let dir = "";
  let browser: Browser | undefined;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "varnela-first-frame-"));
  });
  afterAll(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("through the listener against the same element playing from the store", async (ctx) => {
    const video = join(dir, "clip.webm");
    try {
      execFileSync(MAKE_VIDEO, [video, "bench"], { stdio: "inherit" });
    } catch (e) {
      if ((e as { status?: number }).status === 77) ctx.skip();
      throw e;
    }
    const native = startStreamServer(video);
    try {
      const { url, media, size } = await native.started();
      // The stand-in's certificate is issued in a folder named after its process.
      const cert = join(tmpdir(), `media-store-cert-${native.pid}`, "chain.crt");
      browser = await launchChromium([
        `--ignore-certificate-errors-spki-list=${spkiHash(cert)}`,
        "--host-resolver-rules=MAP *.test 127.0.0.1",
      ]);
      const src = `${media}clip`;
      const figures = {
        server: [] as number[],
        cache: [] as number[],
        cold: [] as number[],
        warm: [] as number[],
        directFirst: [] as number[],
        directSeek: [] as number[],
      };
      let asked = { listener: [] as string[], direct: [] as string[] };
      let duration = 0;
      const warmPlays: string[] = [];
      for (let i = 0; i < RUNS; i++) {
        await native.send("wipe");
        await native.send("register clip");
        const cold = await play(browser, src, true);
        figures.server.push(cold.first);
        figures.cold.push(cold.seek!);
        duration = cold.duration;
        const direct = await play(browser, url, true);
        figures.directFirst.push(direct.first);
        figures.directSeek.push(direct.seek!);
        asked = { listener: cold.seekRanges.map((r) => replySpan(r, size)), direct: direct.seekRanges };
        const counted = JSON.parse(await native.send("stats")) as Record<string, number>;
        const warm = await play(browser, src, true);
        figures.warm.push(warm.seek!);
        warmPlays.push(warmPlayLine(i, warm, size, counted, JSON.parse(await native.send("stats"))));
        await native.send("forget");
        await native.send("register clip");
        figures.cache.push((await play(browser, src, false)).first);
      }
      const stats = await native.send("stats");
      const ms = (x: number) => `${x.toFixed(1).padStart(7)} ms`;
      const spreadOf = (xs: number[]) => `(${ms(Math.min(...xs)).trim()}–${ms(Math.max(...xs)).trim()})`;
      const row = (name: string, xs: number[], base: number[]) =>
        `${name.padEnd(30)} ${ms(median(xs))} ${spreadOf(xs)} | from the store ${ms(median(base))} ${spreadOf(base)} | ratio ${(median(xs) / median(base)).toFixed(2).padStart(5)}`;
      const mib = (n: number) => `${(n / 1048576).toFixed(1)} MiB`;
      const load = (await import("node:os"))
        .loadavg()
        .map((x) => x.toFixed(2))
        .join(" ");
      console.log(
        [
          `[bench] ${mib(size)} WebM, ${duration.toFixed(1)} s, median (min–max) of ${RUNS} plays each, load ${load}`,
          row("first frame from the server", figures.server, figures.directFirst),
          row("first frame from the cache", figures.cache, figures.directFirst),
          row("seek to the middle, cold", figures.cold, figures.directSeek),
          row("seek to the middle, warm", figures.warm, figures.directSeek),
          `[bench] ranges of the seek: listener ${asked.listener.join(", ")}; store ${asked.direct.join(", ")}`,
          `[bench] listener counters: ${stats}`,
          ...warmPlays,
        ].join("\n"),
      );
      expect(figures.server.length).toBe(RUNS);
    } finally {
      native.close();
    }
  }, 600_000);
});
