import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { createTestBackend, type TestBackend } from '../../platform/testing/testBackend';
import { api, endSessionScope } from '../../session';
import { getState, resetAppStore, setState } from '../../store';
import { createOncePerDay, DAY_MS } from './runOncePerDay';
import { updateDecision, type DecisionInput, type UpdateDecision } from './decision';
import { CHECK_INTERVAL_MS, resetUpdateChecksForTesting, runUpdateCheck, startUpdate, startUpdateLoop } from './checks';
import { ForcedUpdateWall, UpdateCard } from './UpdateScreens';

const T0 = 1_700_000_000_000;

describe('runOncePerDay', () => {
  it('runs once a day, again after a failure, and when the clock went back', async () => {
    const once = createOncePerDay();
    const job = vi.fn(async () => {});
    expect(await once(job, T0)).toBe(true);
    expect(await once(job, T0 + DAY_MS - 1)).toBe(false);
    expect(job).toHaveBeenCalledTimes(1);
    expect(await once(job, T0 + DAY_MS)).toBe(true);
    expect(await once(job, T0 - 1)).toBe(true);
    expect(job).toHaveBeenCalledTimes(3);

    const flaky = createOncePerDay();
    const failing = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue(undefined);
    expect(await flaky(failing, T0)).toBe(false);
    expect(await flaky(failing, T0 + 1)).toBe(true);
    expect(await flaky(failing, T0 + 2)).toBe(false);
    expect(failing).toHaveBeenCalledTimes(2);
  });

  it('skips a call while the job still runs', async () => {
    const once = createOncePerDay();
    let finish = () => {};
    const slow = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const first = once(slow, T0);
    expect(await once(slow, T0)).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(slow).toHaveBeenCalledTimes(1);
  });
});

describe('updateDecision', () => {
  const base: DecisionInput = {
    policy: null,
    found: null,
    stagedVersion: null,
    lastOfferedVersion: null,
    isMac: false,
    inCall: false,
  };
  const none: UpdateDecision = {
    forceWall: false,
    markReady: false,
    startForced: false,
    offerToast: false,
    newOfferedVersion: null,
    markStaged: false,
    stage: false,
  };
  const forced = { latestVersion: '2.0.0', forceUpdate: true };
  it.each<[string, Partial<DecisionInput>, Partial<UpdateDecision>]>([
    ['nothing found, no policy', {}, {}],
    ['nothing found, forced policy', { policy: forced }, { forceWall: true }],
    [
      'found, forced',
      { policy: forced, found: { version: '1.6.0' } },
      { forceWall: true, markReady: true, startForced: true },
    ],
    [
      'found, first offer',
      { found: { version: '1.6.0' } },
      { markReady: true, offerToast: true, newOfferedVersion: '1.6.0' },
    ],
    ['found, offered before', { found: { version: '1.6.0' }, lastOfferedVersion: '1.6.0' }, { markReady: true }],
    [
      'found, already staged',
      { found: { version: '1.6.0' }, stagedVersion: '1.6.0' },
      { markReady: true, offerToast: true, newOfferedVersion: '1.6.0', markStaged: true },
    ],
    [
      'found on a Mac',
      { found: { version: '1.6.0' }, isMac: true },
      { markReady: true, offerToast: true, newOfferedVersion: '1.6.0', stage: true },
    ],
    [
      'found on a Mac during a call',
      { found: { version: '1.6.0' }, isMac: true, inCall: true },
      { markReady: true, offerToast: true, newOfferedVersion: '1.6.0' },
    ],
  ])('%s', (_name, input, expected) => expect(updateDecision({ ...base, ...input })).toEqual({ ...none, ...expected }));
});

describe('update checks and install', () => {
  let backend: TestBackend;
  let found: { rid: number; version: string } | null;
  let policy: { latestVersion: string; forceUpdate: boolean } | null;

  beforeAll(async () => {
    await initI18n();
    await i18n.changeLanguage('tr');
  });

  beforeEach(() => {
    found = null;
    policy = null;
    resetUpdateChecksForTesting();
    resetAppStore({ authed: true });
    backend = createTestBackend({
      label: 'main',
      handlers: {
        'plugin:updater|check': () => (found ? { ...found, currentVersion: '1.5.0', date: null, body: null } : null),
      },
    });
    setBackend(backend);
    vi.spyOn(api, 'versionCheck').mockImplementation(async () => {
      if (!policy) throw new Error('unreachable');
      return policy;
    });
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('offers a found update once per version, and a newer one again', async () => {
    found = { rid: 1, version: '1.6.0' };
    await runUpdateCheck('acme.varnela.test');
    expect(getState()).toMatchObject({ update: 'optional', updateReady: true, updateInfo: { latestVersion: '1.6.0' } });
    setState({ update: null });
    await runUpdateCheck('acme.varnela.test');
    expect(getState().update).toBeNull();
    found = { rid: 2, version: '1.7.0' };
    await runUpdateCheck('acme.varnela.test');
    expect(getState()).toMatchObject({ update: 'optional', updateInfo: { latestVersion: '1.7.0' } });
    // Never installed in the background on this platform.
    expect(backend.callsTo('plugin:updater|download_and_install')).toHaveLength(0);
  });

  it('does nothing signed out, and runs once when two checks start together', async () => {
    found = { rid: 1, version: '1.6.0' };
    setState({ authed: false });
    await runUpdateCheck('acme.varnela.test');
    expect(backend.callsTo('plugin:updater|check')).toHaveLength(0);
    setState({ authed: true });
    await Promise.all([runUpdateCheck('acme.varnela.test'), runUpdateCheck('acme.varnela.test')]);
    expect(backend.callsTo('plugin:updater|check')).toHaveLength(1);
  });

  it("a check that answers after the sign-out changes nothing, and the next account's check runs meanwhile", async () => {
    const answers = new Map<string, (answer: unknown) => void>();
    vi.spyOn(api, 'versionCheck').mockImplementation(
      (host) => new Promise((resolve) => answers.set(host, resolve as (answer: unknown) => void)) as never,
    );
    const first = runUpdateCheck('a.varnela.test');
    await vi.waitFor(() => expect(answers.has('a.varnela.test')).toBe(true));
    endSessionScope();
    resetAppStore({ authed: true });
    const next = runUpdateCheck('b.varnela.test');
    answers.get('a.varnela.test')?.({ latestVersion: '2.0.0', forceUpdate: true });
    await first;
    expect(getState().update).toBeNull();
    await vi.waitFor(() => expect(answers.has('b.varnela.test')).toBe(true));
    answers.get('b.varnela.test')?.({ latestVersion: '1.5.0', forceUpdate: false });
    await next;
    expect(getState().update).toBeNull();
  });

  it("a sign-in's check loop ends with its session: no check runs for it afterwards", async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const hosts: string[] = [];
    vi.spyOn(api, 'versionCheck').mockImplementation(async (host) => {
      hosts.push(host);
      return { latestVersion: '1.5.0', forceUpdate: false };
    });
    startUpdateLoop('a.varnela.test');
    await vi.waitFor(() => expect(hosts).toEqual(['a.varnela.test']));
    // The session ended while the store still shows it signed in (as behind the disabled-account wall).
    endSessionScope();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(hosts).toEqual(['a.varnela.test']);
    vi.useRealTimers();
  });

  it('a forced policy without an update shows the required wall naming the latest version', async () => {
    policy = { latestVersion: '2.0.0', forceUpdate: true };
    await runUpdateCheck('acme.varnela.test');
    expect(getState()).toMatchObject({ update: 'forced', updateReady: false, updateInfo: { latestVersion: '2.0.0' } });
    render(<ForcedUpdateWall />);
    const wall = screen.getByTestId('forced-update-wall');
    expect(wall.dataset.form).toBe('required');
    expect(wall.textContent).toContain('Güncelleme gerekli');
    expect(wall.textContent).toContain('Kullandığınız sürüm (v1.5.0) artık desteklenmiyor. Güncel sürüm v2.0.0 — BT');
  });

  it('a forced policy with an update installs behind the wall with progress, then restarts', async () => {
    policy = { latestVersion: '1.6.0', forceUpdate: true };
    found = { rid: 7, version: '1.6.0' };
    const seen: Array<number | null> = [];
    const unsubscribe = (await import('../../store')).useAppStore.subscribe((s) => seen.push(s.updateProgress));
    backend.handle('plugin:updater|download_and_install', async (args) => {
      expect(args.rid).toBe(7);
      const id = args.id as string;
      const send = (event: string, data: object) => backend.bus.emitNative('updater:progress', { id, event, data });
      send('Started', { contentLength: 400 });
      send('Progress', { chunkLength: 100 });
      send('Progress', { chunkLength: 300 });
      send('Finished', {});
      await new Promise((resolve) => setTimeout(resolve, 0));
      return null;
    });
    await runUpdateCheck('acme.varnela.test');
    unsubscribe();
    expect(seen.filter((p, i) => p !== seen[i - 1])).toEqual([null, 0, 0.25, 1]);
    expect(backend.callsTo('plugin:process|restart')).toHaveLength(1);
    expect(getState().update).toBe('forced');
  });

  it('a download without a size reports null until it finishes', async () => {
    const { progressTracker } = await import('./updater');
    const reports: Array<number | null> = [];
    const track = progressTracker((p) => reports.push(p));
    track({ id: 'x', event: 'Started', data: {} });
    track({ id: 'x', event: 'Progress', data: { chunkLength: 5000 } });
    track({ id: 'x', event: 'Finished', data: {} });
    expect(reports).toEqual([null, null, 1]);
  });

  it('a failed install goes back to the card with the failure toast', async () => {
    // Another version than the one the previous case installed in this page.
    found = { rid: 3, version: '1.6.1' };
    await runUpdateCheck('acme.varnela.test');
    backend.handle('plugin:updater|download_and_install', () => {
      throw 'the update signature does not verify';
    });
    await act(() => startUpdate());
    expect(getState()).toMatchObject({ update: 'optional', updateProgress: null, updateInstalling: false });
    expect(getState().toast).toBe('Güncelleme kurulamadı — yeniden deneyin');
    expect(backend.callsTo('plugin:process|restart')).toHaveLength(0);
  });
});

describe('update card and wall', () => {
  beforeAll(async () => {
    await initI18n();
    await i18n.changeLanguage('tr');
  });
  beforeEach(() => resetAppStore({ authed: true }));
  afterEach(cleanup);

  it.each([
    [{ updateReady: false, updateStaged: false }, 'Güncel sürümü BT yöneticinizden edinebilirsiniz', ['Anladım']],
    [{ updateReady: true, updateStaged: false }, 'İmzalı güncellemeyi şimdi kurabilirsiniz', ['Sonra', 'Güncelle']],
    [{ updateReady: true, updateStaged: true }, 'Güncelleme arka planda kuruldu', ['Sonra', 'Yeniden başlat']],
  ])('card %j', (state, body, buttons) => {
    setState({ update: 'optional', updateInfo: { latestVersion: '1.6.0' }, ...state });
    render(<UpdateCard />);
    expect(screen.getByTestId('update-card-title').textContent).toBe('Yeni sürüm hazır · v1.6.0');
    expect(screen.getByTestId('update-card-body').textContent).toContain(body);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    act(() => screen.getAllByRole('button')[0].click());
    expect(getState().update).toBeNull();
  });

  it.each([
    [0.424, '42%', '%42'],
    [null, '35%', 'Hazırlanıyor…'],
  ])('wall while installing with progress %j', (progress, width, line) => {
    setState({
      update: 'forced',
      updateReady: true,
      updateInstalling: true,
      updateProgress: progress,
      updateInfo: { latestVersion: '1.6.0' },
    });
    render(<ForcedUpdateWall />);
    expect(screen.getByTestId('forced-update-wall').dataset.form).toBe('downloading');
    expect(screen.getByText(/Yeni sürüm \(v1\.6\.0\) indiriliyor/)).toBeTruthy();
    expect(screen.getByTestId('update-progress-bar').style.width).toBe(width);
    expect(screen.getByTestId('update-progress-line').textContent).toBe(line);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });
});
