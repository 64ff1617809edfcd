// Calls in Chromium against the local test workspace server: two isolated browser contexts, one
// per user, each with the application's main, call-video, call-toast and call-compact pages on
// the test backend (the pages of one context share its event bus, as the windows of one program
// do). The engine's fake capture devices stand in for camera, microphone and screen. Runs only
// inside a network namespace with loopback alone (npm run e2e:calls), so ICE stays on 127.0.0.1.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { installBackend, NativeSide, SESSION_COMMANDS } from './browserNative';
import { launchChromium, startDevServer, testBackendPage, type DevServer } from './harness';
import type { WorkspaceServer } from './workspaceSupport';
import { spkiHash } from './browserWorkspace';

const SERVER_URL = new URL('../../../testing/workspace/server.js', import.meta.url).href;
const CLIENT_URL = new URL('../../../testing/workspace/lib/testclient.js', import.meta.url).href;
const PASSWORD = 'Parola123!';
const CALL_COMMANDS = ['media_authorization_status', 'request_media_access', 'open_privacy_settings', 'webview_reload'];
const COMMANDS = [...new Set([...SESSION_COMMANDS, ...CALL_COMMANDS, 'update_tray', 'notif_active', 'notif_remove'])];
const WINDOWS = ['main', 'call-video', 'call-toast', 'call-compact'] as const;
type Label = (typeof WINDOWS)[number];

let server: WorkspaceServer;
/* eslint-disable @typescript-eslint/no-explicit-any */
let control: any;
/* eslint-enable @typescript-eslint/no-explicit-any */
let host: string;
let dev: DevServer;
let browser: Browser;

class Side {
  native: NativeSide;
  context!: BrowserContext;
  pages = {} as Record<Label, Page>;
  errors: string[] = [];
  constructor(
    readonly name: string,
    readonly email: string,
  ) {
    this.native = new NativeSide(readFileSync(server.caPath));
    this.native.extra.set('media_authorization_status', () => 'granted');
    this.native.extra.set('request_media_access', () => true);
    this.native.extra.set('open_privacy_settings', () => null);
    this.native.extra.set('webview_reload', () => null);
    this.native.extra.set('update_tray', () => null);
    this.native.extra.set('notif_active', () => []);
    this.native.extra.set('notif_remove', () => null);
  }

  async open(): Promise<void> {
    this.context = await browser.newContext({ viewport: { width: 800, height: 600 }, locale: 'tr-TR' });
    this.context.setDefaultTimeout(90_000);
    await Promise.all(WINDOWS.map(async (label) => (this.pages[label] = await this.openPage(label))));
    await this.signIn(await this.openPage('login'));
  }

  private async openPage(label: Label | 'login'): Promise<Page> {
    const page = await this.context.newPage();
    page.on('pageerror', (error) => this.errors.push(`${this.name}/${label}: ${String(error)}`));
    if (process.env.RT_DEBUG) page.on('console', (m) => console.log(`[${this.name}/${label}] ${m.text()}`));
    await this.native.expose(page, label);
    await page.addInitScript(installBackend, { label, commands: COMMANDS, channel: `varnela-calls-${this.name}` });
    // Ten pages load the development server's modules at once; on a busy machine that takes a while.
    await page.goto(`${dev.url}/`, { timeout: 90_000 });
    await page.waitForSelector(`[data-window="${label}"]`);
    return page;
  }

  private async signIn(login: Page): Promise<void> {
    await login.getByPlaceholder('calisma-alani').fill(host);
    await login.getByRole('button', { name: 'Devam et' }).click();
    await login.getByLabel('Kurumsal e-posta').fill(this.email);
    await login.getByLabel('Şifre', { exact: true }).fill(PASSWORD);
    await login.getByRole('button', { name: 'Giriş yap' }).click();
    await until(async () => ['connected', 'flash'].includes(await this.main<string>('return store.getState().conn;')));
    await login.close();
  }

  /** Runs code in the main page with its store and the call feature. */
  main<T>(body: string): Promise<T> {
    return this.pages.main.evaluate(`(async () => {
      const store = await import('/store/index.ts');
      const calls = await import('/features/calls/index.ts');
      ${body}
    })()`) as Promise<T>;
  }

  phase(): Promise<string> {
    return this.main<string>('return store.getState().call.phase;');
  }

  /** The owner's inbound RTP bytes of a kind, from its connection's statistics. */
  inboundBytes(kind: 'audio' | 'video'): Promise<number> {
    return this.pages['call-video'].evaluate(async (k) => {
      const pc = window.__varnelaCallOwnerForTesting?.pc;
      if (!pc) return -1;
      let bytes = 0;
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === k) bytes += s.bytesReceived ?? 0;
      });
      return bytes;
    }, kind);
  }

  async close(): Promise<void> {
    await this.context?.close();
  }
}

/** The statistics samples the side's call owner has collected into its quality report. */
function collectedSamples(side: Side): Promise<number> {
  return side.pages['call-video'].evaluate(() => {
    // The collector is the owner's own; a test reads it through the owner's session.
    const owner = window.__varnelaCallOwnerForTesting as unknown as { s?: { stats?: { rtts: number[] } | null } };
    return owner?.s?.stats?.rtts.length ?? 0;
  });
}

// As the shared `until`: the time-out only bounds how long a failing run takes.
async function until(test: () => Promise<boolean>, timeoutMs = 90_000): Promise<void> {
  const started = Date.now();
  while (!(await test())) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const inNetns = process.env.VARNELA_CALL_NETNS === '1';
const maybe = inNetns ? describe : describe.skip;
if (!inNetns) console.warn('[e2e] calls run only in a loopback-only network namespace: npm run e2e:calls');

let a: Side;
let b: Side;

beforeAll(async () => {
  if (!inNetns) return;
  const { startServer } = await import(/* @vite-ignore */ SERVER_URL);
  const testclient = await import(/* @vite-ignore */ CLIENT_URL);
  server = await startServer({ port: 0, controlPort: 0 });
  control = testclient.controlClient(server);
  host = server.hostFor('acme');
  dev = await startDevServer([testBackendPage()]);
  browser = await launchChromium([
    `--ignore-certificate-errors-spki-list=${spkiHash(server.certPath)}`,
    '--host-resolver-rules=MAP *.test 127.0.0.1',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--allow-loopback-in-peer-connection',
    '--autoplay-policy=no-user-gesture-required',
    '--auto-select-desktop-capture-source=Entire screen',
  ]);
});
afterAll(async () => {
  await Promise.all([a?.close(), b?.close()]);
  await browser?.close();
  await dev?.close();
  await server?.close();
});
beforeEach(async () => {
  if (!inNetns) return;
  // Both users stay signed in across the scenarios; each scenario starts with idle calls.
  if (!a) {
    a = new Side('a', 'alice@acme.test');
    b = new Side('b', 'bob@acme.test');
    await Promise.all([a.open(), b.open()]);
  }
  await until(async () => (await bothPhases()) === 'idle/idle');
  // Ten pages load the development server's modules at once the first time; a loaded machine needs longer.
}, 180_000);
afterEach(() => {
  if (!inNetns) return;
  expect([...a.errors, ...b.errors]).toEqual([]);
});

const bothPhases = async () => [await a.phase(), await b.phase()].join('/');
const growing = async (side: Side, kind: 'audio' | 'video') => {
  const first = await side.inboundBytes(kind);
  await until(async () => (await side.inboundBytes(kind)) > first + 1000);
};

// A calls B (audio) and B answers from its toast; gives the call id once both are active.
async function activeAudioCall(): Promise<string> {
  await a.main(`void calls.startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');`);
  await b.pages['call-toast'].getByTestId('call-accept').click();
  await until(async () => (await bothPhases()) === 'active/active');
  return a.main<string>('return store.getState().call.callId;');
}

// Cuts every UDP packet in this namespace (the media path; signalling runs over TCP) by routing
// UDP into a blackhole ahead of the local table, for both address families; `false` mends it.
function cutUdp(cut: boolean): void {
  for (const family of ['-4', '-6']) {
    const ip = (...args: string[]) => execFileSync('ip', [family, 'rule', ...args], { stdio: 'pipe' });
    if (cut) {
      ip('add', 'pref', '10', 'lookup', 'local');
      ip('del', 'pref', '0', 'lookup', 'local');
      ip('add', 'pref', '5', 'ipproto', 'udp', 'blackhole');
    } else {
      ip('del', 'pref', '5');
      ip('add', 'pref', '0', 'lookup', 'local');
      ip('del', 'pref', '10', 'lookup', 'local');
    }
  }
}

maybe('calls in Chromium', () => {
  it('A calls B (audio), B answers, both active with audio flowing; A ends, both idle', async () => {
    await a.main(`void calls.startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');`);
    await b.pages['call-toast'].getByTestId('call-accept').click();
    await until(async () => (await bothPhases()) === 'active/active');
    // B's hidden owner plays A's audio.
    await growing(b, 'audio');
    await growing(a, 'audio');
    const playing = await b.pages['call-video'].evaluate(() => {
      const el = document.querySelector<HTMLAudioElement>('[data-testid="call-remote-audio"]');
      const stream = el?.srcObject as MediaStream | null;
      return !!el && !el.paused && !!stream && stream.getAudioTracks().some((t) => t.readyState === 'live');
    });
    expect(playing).toBe(true);
    await a.pages['call-compact'].getByTestId('call-end').click();
    await until(async () => (await bothPhases()) === 'ended/ended');
    await until(async () => (await bothPhases()) === 'idle/idle');
    expect(await b.pages['call-video'].evaluate(() => window.__varnelaCallOwnerForTesting?.pc ?? null)).toBeNull();
    const calls = (await control.get('/state/calls')).items;
    expect(calls.map((c: { state: string; outcome: string }) => [c.state, c.outcome])).toEqual([['ended', 'answered']]);
  });

  it('both call each other at once: one call stands, rings at the loser, and connects', async () => {
    await Promise.all([
      a.main(`void calls.startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');`),
      b.main(`void calls.startCall({ userId: 'u-alice', name: 'Alice' }, 'audio');`),
    ]);
    await until(async () => {
      const [pa, pb] = [await a.phase(), await b.phase()];
      return (pa === 'incoming' && pb === 'outgoing') || (pa === 'outgoing' && pb === 'incoming');
    });
    const callee = (await a.phase()) === 'incoming' ? a : b;
    await callee.pages['call-toast'].getByTestId('call-accept').click();
    await until(async () => (await bothPhases()) === 'active/active');
    const ids = [
      await a.main('return store.getState().call.callId;'),
      await b.main('return store.getState().call.callId;'),
    ];
    expect(ids[0]).toBe(ids[1]);
    // Both owners renegotiate at once: the polite side (the callee) yields and the link holds.
    const renegotiate = (side: Side) =>
      side.pages['call-video'].evaluate(() => {
        window.__varnelaCallOwnerForTesting!.pc!.addTransceiver('audio', { direction: 'recvonly' });
      });
    await Promise.all([renegotiate(a), renegotiate(b)]);
    const settled = (side: Side) =>
      side.pages['call-video'].evaluate(() => {
        const pc = window.__varnelaCallOwnerForTesting!.pc!;
        return `${pc.signalingState}/${pc.connectionState}/${pc.getTransceivers().length}`;
      });
    await until(
      async () => (await settled(a)) === (await settled(b)) && (await settled(a)).startsWith('stable/connected/4'),
    );
    await growing(a, 'audio');
    await a.main(`calls.callCmd('end');`);
    await until(async () => (await bothPhases()) === 'idle/idle');
  });

  it('a video call shows frames on both sides at the camera cap of a good direct path; a shared screen reaches the peer', async () => {
    await a.main(`void calls.startCall({ userId: 'u-bob', name: 'Bob' }, 'video');`);
    await b.pages['call-toast'].getByTestId('call-accept').click();
    await until(async () => (await bothPhases()) === 'active/active');
    const frames = (side: Side) =>
      side.pages['call-video'].evaluate(
        () => document.querySelector<HTMLVideoElement>('[data-testid="call-remote"]')?.videoWidth ?? 0,
      );
    await until(async () => (await frames(a)) > 0 && (await frames(b)) > 0);
    const cap = (side: Side) =>
      side.pages['call-video'].evaluate(() => {
        const sender = window.__varnelaCallOwnerForTesting!.pc!.getSenders().find((s) => s.track?.kind === 'video');
        const e = sender?.getParameters().encodings?.[0];
        return e ? `${e.maxBitrate ?? 'none'}/${e.maxFramerate ?? 'none'}` : 'no sender';
      });
    await until(async () => (await cap(a)) === '1121000/none' && (await cap(b)) === '1121000/none');
    await growing(b, 'video');

    await a.main(`calls.callCmd('share-screen');`);
    await a.pages['call-video'].getByTestId('call-screen-start').click();
    await until(async () => (await a.main<boolean>('return store.getState().call.screenSharing;')) === true);
    await until(async () => (await b.main<boolean>('return store.getState().call.peerScreenOn;')) === true);
    await until(async () => (await cap(a)) === '1869000/15');
    const trackKind = await a.pages['call-video'].evaluate(
      () =>
        window.__varnelaCallOwnerForTesting!.pc!.getSenders().find((s) => s.track?.kind === 'video')?.track
          ?.contentHint ?? '',
    );
    expect(trackKind).toBe('detail');
    await growing(b, 'video');
    await b.main(`calls.callCmd('end');`);
    await until(async () => (await bothPhases()) === 'idle/idle');
  });

  it('after a call each side sends a real quality report of at most 8,192 bytes', async () => {
    const callId = await activeAudioCall();
    // Three statistics samples on each side: the first only stores the counters, the later ones
    // are collected into the report's quality values.
    await until(async () => (await collectedSamples(a)) >= 2 && (await collectedSamples(b)) >= 2);
    await a.main(`calls.callCmd('end');`);
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    type Stored = { userId: string; bytes: number; report: Record<string, any> };
    let items: Stored[] = [];
    await until(async () => {
      items = (await control.get(`/calls/reports?callId=${callId}`)).items;
      return items.length === 2;
    });
    const of = (userId: string) => items.find((i) => i.userId === userId)!;
    for (const [userId, role, endedBy] of [
      ['u-alice', 'caller', 'local'],
      ['u-bob', 'callee', 'remote'],
    ]) {
      const { bytes, report } = of(userId);
      expect(bytes).toBeLessThanOrEqual(8192);
      expect(report).toMatchObject({ callId, role, platform: 'desktop', endedReason: 'ended', endedBy });
      expect(report.appVersion).toMatch(/\+linux$/);
      expect(report.setup).toMatchObject({ mediaEstablished: true });
      for (const key of ['inviteAtMs', 'acceptAtMs', 'firstOfferAtMs', 'firstAnswerAtMs', 'iceConnectedAtMs'])
        expect(typeof report.setup[key]).toBe('number');
      expect(report.gum).toEqual({ audio: 'ok', video: 'n/a' });
      expect(report.ice.gathered.host).toBeGreaterThan(0);
      expect(report.ice.selectedPair).toMatchObject({ local: 'host', remote: expect.any(String) });
      expect(typeof report.quality.rttMsP50).toBe('number');
      expect(report.screen).toBeUndefined();
    }
    await until(async () => (await bothPhases()) === 'idle/idle');
  });

  it('a call the server forgot is cleared by two dead heartbeats on one side and by the reconciliation on the other', async () => {
    const callId = await activeAudioCall();
    expect(await control.post('/calls/forget', { callId })).toEqual({ forgotten: true });

    // A beats twice now instead of waiting for its 20 s interval.
    const beat = () =>
      a.main(`(await import('/features/calls/signal/liveness.ts')).sendCallHb(${JSON.stringify(callId)});`);
    await beat();
    // Once the first dead answer has been counted it has been taken, and one is not enough.
    const deadStreak = () =>
      a.main<number>(`return (await import('/features/calls/signal/signalTracker.ts')).signalTracker().hbDeadStreak;`);
    await until(async () => (await deadStreak()) === 1);
    expect(await a.phase()).toBe('active');
    await beat();
    await until(async () => (await a.phase()) !== 'active');

    // B's connection drops and comes back: the re-synchronisation asks the server, which has no call.
    await control.post('/sockets/close', { userId: 'u-bob' });
    await until(async () => (await b.phase()) !== 'active');
    await until(async () => (await bothPhases()) === 'idle/idle');
  });

  it("media and the caller's signalling cut for ten seconds: the lost restart offer goes out again and the call recovers", async () => {
    await activeAudioCall();
    await growing(a, 'audio');
    await growing(b, 'audio');
    const link = async (side: Side) => side.main<string>('return store.getState().call.link;');
    const cutAt = Date.now();
    cutUdp(true);
    try {
      // The caller's realtime connection drops with the media and may not come back for ten seconds.
      await control.post('/calls/drop-user', { userId: 'u-alice', refuseMs: 10_000 });
      await until(async () => (await link(a)) === 'reconnecting');
      await new Promise((r) => setTimeout(r, Math.max(0, 10_000 - (Date.now() - cutAt))));
    } finally {
      cutUdp(false);
    }
    await until(async () => ['connected', 'flash'].includes(await a.main<string>('return store.getState().conn;')));
    await until(async () => (await link(a)) !== 'reconnecting' && (await link(b)) !== 'reconnecting');
    expect(await bothPhases()).toBe('active/active');
    await growing(a, 'audio');
    await growing(b, 'audio');
    await a.main(`calls.callCmd('end');`);
    await until(async () => (await bothPhases()) === 'idle/idle');
  }, 120_000);

  it('a media path cut for a few seconds comes back: the link recovers and audio flows both ways again', async () => {
    await activeAudioCall();
    await growing(a, 'audio');
    await growing(b, 'audio');
    const links = new Set<string>();
    const link = async (side: Side) => side.main<string>('return store.getState().call.link;');
    // The caller makes the offers: an ICE restart gives its description a new user fragment.
    const ufrag = () =>
      a.pages['call-video'].evaluate(
        () => /a=ice-ufrag:(\S+)/.exec(window.__varnelaCallOwnerForTesting?.pc?.localDescription?.sdp ?? '')?.[1] ?? '',
      );
    const before = await ufrag();
    cutUdp(true);
    try {
      // The path stays cut for ten seconds, and until both owners have felt it (a loaded machine
      // may take longer to notice).
      const cutAt = Date.now();
      await until(async () => {
        links.add(await link(a));
        links.add(await link(b));
        return Date.now() - cutAt >= 10_000 && links.has('reconnecting');
      });
    } finally {
      cutUdp(false);
    }
    // The cut was felt and the owners went into recovery.
    expect(links.has('reconnecting')).toBe(true);
    await until(async () => (await link(a)) !== 'reconnecting' && (await link(b)) !== 'reconnecting');
    expect(await bothPhases()).toBe('active/active');
    expect(await ufrag()).not.toBe(before);
    await growing(a, 'audio');
    await growing(b, 'audio');
    await a.main(`calls.callCmd('end');`);
    await until(async () => (await bothPhases()) === 'idle/idle');
  });
});

// ---- telephone calls through the workspace's telephone bridge --------------------------------

/* eslint-disable @typescript-eslint/no-explicit-any */
// The far end of a telephone call: a page of its own that answers the client's offers with the
// fake microphone, fed with the client's signals through the bridge's control routes.
class TelephonePeer {
  page!: Page;
  private running = false;
  private pump: Promise<void> | null = null;

  async open(): Promise<void> {
    const context = await browser.newContext();
    this.page = await context.newPage();
    await this.page.route(`${dev.url}/telephone-peer`, (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>peer</title>' }),
    );
    await this.page.goto(`${dev.url}/telephone-peer`);
  }

  /** Answers the signals of the call until stopped. */
  serve(callId: string): void {
    this.running = true;
    this.pump = (async () => {
      let after = 0;
      while (this.running) {
        const { items } = await control.get(`/pstn/calls/${callId}/signals?after=${after}&timeoutMs=500`);
        for (const s of items as Array<{ n: number; kind: string; sdp?: string; candidate?: unknown }>) {
          after = s.n;
          if (s.kind === 'offer') {
            const sdp = await this.page.evaluate(answerOffer, s.sdp ?? '');
            await control.post(`/pstn/calls/${callId}/signals`, { kind: 'answer', sdp });
          } else if (s.kind === 'ice') await this.page.evaluate(addCandidate, s.candidate as any);
        }
      }
    })();
  }

  async stop(): Promise<void> {
    this.running = false;
    await this.pump;
    await this.page.evaluate(() => {
      (window as any).peer?.close();
      (window as any).peer = null;
    });
  }
}

// In the peer page: one connection with the fake microphone; the answer carries its candidates.
async function answerOffer(sdp: string): Promise<string> {
  const w = window as any;
  if (!w.peer) {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    w.peer = new RTCPeerConnection();
    for (const track of stream.getTracks()) w.peer.addTrack(track, stream);
  }
  const pc: RTCPeerConnection = w.peer;
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await pc.setLocalDescription();
  await new Promise<void>((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
  });
  return pc.localDescription?.sdp ?? '';
}

async function addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
  const pc: RTCPeerConnection | null = (window as any).peer;
  if (pc && candidate?.candidate) await pc.addIceCandidate(candidate).catch(() => {});
}
/* eslint-enable @typescript-eslint/no-explicit-any */

maybe('telephone calls in Chromium', () => {
  let peer: TelephonePeer;
  type BridgeCall = { callId: string; state: string; dtmf: string[]; holds: boolean[]; endedByClient: string | null };
  const bridgeCall = (callId: string): Promise<BridgeCall> => control.get(`/pstn/calls/${callId}`);
  const call = <T>(field: string) => a.main<T>(`return store.getState().call[${JSON.stringify(field)}];`);

  beforeAll(async () => {
    if (!inNetns) return;
    peer = new TelephonePeer();
    await peer.open();
  });
  beforeEach(async () => {
    if (!inNetns) return;
    await control.post('/pstn/script', {
      progressMs: 50,
      answerMs: null,
      transfer: { blind: 'accept', attended: 'accept' },
    });
    await control.patch('/state/users/u-alice', { pstnEnabled: true });
    await a.main(`store.setState({ me: { ...store.getState().me, pstnEnabled: true } });`);
  });

  // Alice dials a number; the bridge rings back, the peer answers the media, the bridge answers.
  async function answeredCall(): Promise<string> {
    await a.main(`const p = await import('/features/calls/pstn/dial.ts'); await p.dialPstn('0 (532) 123 45 67');`);
    const { callId } = await control.get('/pstn/calls/wait?userId=u-alice');
    peer.serve(callId);
    await until(async () => (await call<boolean>('remoteRinging')) === true);
    expect(await call('peerName')).toBe('+90 532 123 45 67');
    await control.post(`/pstn/calls/${callId}/update`, { kind: 'answered' });
    await until(async () => (await a.phase()) === 'active');
    await growing(a, 'audio');
    return callId;
  }

  it('dial, ringback, answer, DTMF and hold reach the bridge; a remote hang-up shows the summary', async () => {
    const callId = await answeredCall();
    for (const digit of ['5', '#']) await a.main(`calls.callCmd('dtmf', { digit: '${digit}' });`);
    await until(async () => (await bridgeCall(callId)).dtmf.join('') === '5#');
    await a.main(`calls.callCmd('hold');`);
    await until(async () => (await call<boolean>('held')) === true);
    await a.main(`calls.callCmd('hold');`);
    await until(async () => (await call<boolean | undefined>('held')) === undefined);
    expect((await bridgeCall(callId)).holds).toEqual([true, false]);
    await control.post(`/pstn/calls/${callId}/update`, { kind: 'remote_hangup' });
    await until(async () => (await a.phase()) === 'ended');
    expect(await call('endReason')).toBe('ended');
    await a.pages['call-toast'].getByText('Arama sona erdi').waitFor();
    await until(async () => (await a.phase()) === 'idle');
    await peer.stop();
  });

  it('a refused blind transfer keeps the call and marks it failed', async () => {
    await control.post('/pstn/script', { transfer: { blind: 'refuse' } });
    const callId = await answeredCall();
    await a.main(`calls.callCmd('transfer-blind', { targetUserId: 'u-bob' });`);
    await until(async () => (await call<string>('transferFailed')) === 'unavailable');
    expect([await a.phase(), await call('transferring'), (await bridgeCall(callId)).state]).toEqual([
      'active',
      false,
      'active',
    ]);
    await growing(a, 'audio');
    await a.main(`calls.callCmd('end');`);
    await until(async () => (await bridgeCall(callId)).endedByClient === 'ended');
    await until(async () => (await a.phase()) === 'idle');
    await peer.stop();
  });

  it('an attended transfer whose consult call is declined restores the parked call, held and then resumed', async () => {
    const callId = await answeredCall();
    await a.main(`calls.callCmd('transfer-attended', { targetUserId: 'u-bob' });`);
    await until(async () => (await bothPhases()) === 'outgoing/incoming');
    expect(await a.pages['call-video'].evaluate(() => window.__varnelaCallOwnerForTesting?.parkedCallId)).toBe(callId);
    await b.pages['call-toast'].getByTestId('call-decline').click();
    await until(async () => (await call<string>('callId')) === callId);
    expect([await a.phase(), await call('transferFailed')]).toEqual(['active', 'failed']);
    await until(async () => (await bridgeCall(callId)).holds.join() === 'true,false');
    await until(async () => (await call<boolean | undefined>('held')) === undefined);
    // The parked connection carries the call again.
    await until(
      async () => (await a.pages['call-video'].evaluate(() => window.__varnelaCallOwnerForTesting?.callId)) === callId,
    );
    await growing(a, 'audio');
    await a.main(`calls.callCmd('end');`);
    await until(async () => (await bothPhases()) === 'idle/idle');
    await peer.stop();
  });
});
