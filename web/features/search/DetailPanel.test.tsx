import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../session';
import { getState, setState, useAppStore } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush, ME, signedInStore } from '../../conversations/testSupport';
import { DetailPanel } from './DetailPanel';

const first = chat({ id: 'c-first', type: 'group', name: 'Ekip', members: 3, myRole: 'admin' });
const second = chat({ id: 'c-second', type: 'group', name: 'Diğer', members: 2, myRole: 'admin' });

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({ chats: [first, second], sel: first.id, detailOpen: true });
  vi.spyOn(api, 'conversation').mockResolvedValue({ members: [] } as never);
});
afterEach(() => cleanup());

// The panel of the selected chat, as the chats pane shows it.
function SelectedPanel() {
  const shown = useAppStore((s) => s.chats.find((c) => c.id === s.sel));
  return shown ? <DetailPanel chat={shown} /> : null;
}

const renameField = () => screen.getByRole('textbox', { name: 'Grup adı' }) as HTMLInputElement;
const startRename = () => fireEvent.click(screen.getByRole('button', { name: 'Grup adı' }));

describe('renaming a group', () => {
  it.each([
    ['a server error', new ApiError(500, 'INTERNAL', 'Sunucu hatası'), 'Grup adı değiştirilemedi — Sunucu hatası'],
    ['no connection', new TypeError('offline'), 'Grup adı değiştirilemedi — bağlantınızı denetleyin'],
  ])(
    'refused with %s after a move to another group: says so, and leaves that group its own name',
    async (_, error, text) => {
      let refuse: (e: unknown) => void = () => {};
      const patch = vi
        .spyOn(api, 'patchConversation')
        .mockImplementation(() => new Promise((_, reject) => (refuse = reject)) as never);
      render(
        <ThemeProvider variant="app">
          <SelectedPanel />
        </ThemeProvider>,
      );
      await act(() => flush(10));
      startRename();
      fireEvent.change(renameField(), { target: { value: 'Yeni ad' } });
      fireEvent.keyDown(renameField(), { key: 'Enter' });
      act(() => setState({ sel: second.id }));
      await act(async () => refuse(error));
      await act(() => flush(10));
      expect(getState().toast).toBe(text);
      startRename();
      expect(renameField().value).toBe('Diğer');
      fireEvent.keyDown(renameField(), { key: 'Enter' });
      expect(patch.mock.calls).toEqual([[first.id, { name: 'Yeni ad' }]]);
      expect(getState().chats.map((c) => c.name)).toEqual(['Ekip', 'Diğer']);
    },
  );
});

describe('the members tab', () => {
  it('shows my own row with my initials and photo, and a member known only to the directory with theirs', async () => {
    setState({
      me: { ...ME, avatarUrl: 'https://store.test/me.png' },
      directory: [{ userId: 'u-bora', name: 'Bora Bulut', avatarUrl: 'https://store.test/bora.png' }],
    });
    vi.spyOn(api, 'conversation').mockResolvedValue({
      members: [
        { userId: ME.userId, name: ME.name, role: 'admin' },
        { userId: 'u-bora', role: 'member' },
        { userId: 'u-ceren', name: 'Ceren Çınar', role: 'member' },
      ],
    } as never);
    render(
      <ThemeProvider variant="app">
        <SelectedPanel />
      </ThemeProvider>,
    );
    fireEvent.click(screen.getByRole('tab', { name: 'Üyeler' }));
    await act(() => flush(10));
    const rows = [...document.querySelectorAll('[data-qa=member-row]')];
    const faces = rows.map(
      (row) => row.querySelector('img')?.getAttribute('src') ?? row.querySelector('span span')?.textContent,
    );
    expect(faces).toEqual(['https://store.test/me.png', 'https://store.test/bora.png', 'CÇ']);
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining('Ayşe Yılmaz (siz)'),
      expect.stringContaining('Bora Bulut'),
      expect.stringContaining('Ceren Çınar'),
    ]);
  });
});
