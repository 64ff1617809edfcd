import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ThemeProvider } from '../../ui/theme';
import { chat, ME, signedInStore } from '../../conversations/testSupport';
import { setState } from '../../store';
import { SearchBar } from './SearchBar';

const team = chat({ id: 'c-team', type: 'group', group: true, name: 'Proje Ekibi', initials: 'PE', avatarUrl: null });
const bora = chat({ id: 'c-bora', name: 'Bora Bulut', peerUserId: 'u-bora', initials: 'BB', avatarUrl: null });

const hit = (id: string, convId: string, senderId: string, senderName: string) => ({
  id,
  convId,
  seq: 1,
  senderId,
  senderName,
  type: 'text',
  sentAt: '2026-12-18T09:00:00.000Z',
  body: `plan ${id}`,
});

beforeEach(async () => {
  const rig = await signedInStore({
    chats: [team, bora],
    me: { ...ME, avatarUrl: 'https://store.test/me.png' },
    directory: [
      { userId: 'u-bora', name: 'Bora Bulut', avatarUrl: 'https://store.test/bora.png' },
      { userId: 'u-ceren', name: 'Ceren Çınar', avatarUrl: null },
    ],
  });
  rig.backend.handle('msgdb_search', () => ({
    total: 3,
    items: [
      hit('m1', 'c-bora', ME.userId, ME.name),
      hit('m2', 'c-team', 'u-bora', 'Bora Bulut'),
      hit('m3', 'c-team', 'u-ceren', 'Ceren Çınar'),
    ],
  }));
});
afterEach(() => cleanup());

describe('search hits', () => {
  it("show the face of whoever wrote each hit: mine, a member's photo, a member's initials", async () => {
    render(
      <ThemeProvider variant="app">
        <SearchBar />
      </ThemeProvider>,
    );
    act(() => setState({ chatSearch: 'plan', searchScope: 'global' }));
    await waitFor(() => expect(document.querySelectorAll('[data-qa=search-hit]')).toHaveLength(3));
    const faces = [...document.querySelectorAll('[data-qa=search-hit]')].map(
      (row) => row.querySelector('img')?.getAttribute('src') ?? row.querySelector('span span')?.textContent,
    );
    expect(faces).toEqual(['https://store.test/me.png', 'https://store.test/bora.png', 'CÇ']);
  });
});
