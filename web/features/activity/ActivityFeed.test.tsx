import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, endSessionScope } from '../../session';
import { setState, type ActivityRow } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, core, flush, signedInStore, type CacheRig } from '../../conversations/testSupport';
import { ActivityFeed } from './ActivityFeed';

const row: ActivityRow = {
  id: 'a1',
  verb: 'reaction',
  actorIds: ['u-bob'],
  actorNames: ['Bora Bulut'],
  actorCount: 1,
  convId: 'c1',
  messageId: 'm7',
  messageSeq: 7,
  eventAt: '2026-12-16T10:00:00Z',
  readAt: null,
};

let rig: CacheRig;
beforeEach(async () => {
  vi.restoreAllMocks();
  rig = await signedInStore({ chats: [chat()], tab: 'activity' });
  vi.spyOn(api, 'activityUnreadCount').mockResolvedValue({ count: 0 });
  vi.spyOn(api, 'activitySeen').mockResolvedValue(undefined as never);
});
afterEach(() => cleanup());

const feed = () =>
  render(
    <ThemeProvider variant="app">
      <ActivityFeed />
    </ThemeProvider>,
  );

describe("the feed's message previews", () => {
  it("belong to their session: a look-up held across an account switch never shows in the next account's row", async () => {
    let answer: (wire: string) => void = () => {};
    rig.backend.handle('msgdb_get_by_id', () => new Promise((r) => (answer = r)));
    setState({ activityRows: [row] });
    feed();
    await act(() => flush(20));
    // Another account signs in while the feed shows; its row names the same message, which its cache lacks.
    const held = answer;
    rig.backend.handle('msgdb_get_by_id', () => null);
    act(() => {
      endSessionScope();
      setState({ activityRows: [{ ...row, id: 'b1' }] });
    });
    await act(async () => held(JSON.stringify(core(7, { body: 'gizli plan' }))));
    await act(() => flush(20));
    expect(screen.queryByText('gizli plan')).toBeNull();
    expect(screen.getByText('Bir mesaj')).toBeTruthy();
  });
});
