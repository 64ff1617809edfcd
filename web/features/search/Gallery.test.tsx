import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';

vi.mock('../../session', async (original) => ({
  ...(await original<typeof import('../../session')>()),
  fileDownloadRequest: async (fileId: string) => ({
    url: `https://acme.varnela.test/api/v1/files/${fileId}/download`,
    headers: { Authorization: 'Bearer t0k' },
  }),
}));
import { getState, openChatDetailOn, setState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush, signedInStore, type CacheRig } from '../../conversations/testSupport';
import { DetailPanel } from './DetailPanel';

const group = chat({ id: 'c-team', type: 'group', name: 'Ekip', members: 3 });
const item = (fileId: string, name: string, mime: string, extra: Record<string, unknown> = {}) => ({
  fileId,
  name,
  mime,
  sizeBytes: 2048,
  sentAt: '2026-12-15T10:00:00Z',
  thumbnailUrl: null,
  ...extra,
});

let rig: CacheRig;
beforeEach(async () => {
  vi.restoreAllMocks();
  rig = await signedInStore({ chats: [group], sel: group.id, detailOpen: true, detailInitialTab: 'media' });
  vi.spyOn(api, 'conversation').mockResolvedValue({ id: group.id, members: [] } as never);
});
afterEach(() => cleanup());

async function openPanel() {
  render(
    <ThemeProvider variant="app">
      <DetailPanel chat={getState().chats[0]} />
    </ThemeProvider>,
  );
  await act(() => flush(20));
}

describe('detail panel gallery', () => {
  it('a media tile opens the viewer on that file; more pages skip files already listed', async () => {
    const gallery = vi
      .spyOn(api, 'gallery')
      .mockResolvedValueOnce({
        items: [
          item('f-pic', 'deniz.jpg', 'image/jpeg', { thumbnailUrl: 'https://acme.varnela.test/t/f-pic' }),
          item('f-vid', 'tanitim.mp4', 'video/mp4'),
        ],
        nextCursor: 'n2',
      })
      .mockResolvedValueOnce({
        items: [
          item('f-vid', 'tanitim.mp4', 'video/mp4'),
          item('f-p2', 'b.png', 'image/png', { thumbnailUrl: 'https://x.test/t' }),
        ],
        nextCursor: null,
      });
    await openPanel();
    expect(gallery).toHaveBeenCalledWith(group.id, 'media', undefined, 50);
    const tiles = () => document.querySelectorAll<HTMLElement>('[data-qa="gallery-tile"]');
    expect(tiles()).toHaveLength(2);
    fireEvent.click(tiles()[1]);
    expect(getState().viewer).toMatchObject({
      fileId: 'f-vid',
      label: 'tanitim.mp4',
      mime: 'video/mp4',
      sizeBytes: 2048,
    });
    fireEvent.click(screen.getByText('Daha fazla göster'));
    await act(() => flush(20));
    expect(gallery).toHaveBeenLastCalledWith(group.id, 'media', 'n2', 50);
    expect([...tiles()].map((t) => t.getAttribute('data-file-id'))).toEqual(['f-pic', 'f-vid', 'f-p2']);
  });

  it('file rows: a PDF opens the viewer, another file downloads, and a failed download says so', async () => {
    vi.spyOn(api, 'gallery').mockResolvedValue({
      items: [item('f-pdf', 'rapor.pdf', 'application/pdf'), item('f-zip', 'arsiv.zip', 'application/zip')],
      nextCursor: null,
    });
    rig.backend.handle('download_to_file', () => {
      throw 'disk dolu';
    });
    await openPanel();
    fireEvent.click(screen.getByText('Dosyalar'));
    await act(() => flush(20));
    const rows = document.querySelectorAll<HTMLElement>('[data-qa="gallery-file"]');
    expect(rows).toHaveLength(2);
    fireEvent.click(within(rows[1]).getByText('arsiv.zip'));
    expect(getState().viewer).toBeNull();
    fireEvent.click(within(rows[0]).getByTitle('Görüntüle'));
    expect(getState().viewer).toMatchObject({ fileId: 'f-pdf', mime: 'application/pdf' });
    setState({ viewer: null });
    fireEvent.click(within(rows[1]).getByLabelText('İndir'));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(rig.backend.callsTo('download_to_file').map((c) => c.args.name)).toEqual(['arsiv.zip']);
    expect(getState().toast).toBe('İndirilemedi — yeniden deneyin');
  });

  it("a chat switch while a page loads shows the new chat's files only; the initial tab is used once", async () => {
    const other = chat({ id: 'c-other', type: 'group', name: 'Diğer', members: 2 });
    setState({ chats: [group, other] });
    let answerFirst: (v: unknown) => void = () => {};
    vi.spyOn(api, 'gallery').mockImplementation((convId: string) =>
      convId === group.id
        ? (new Promise((r) => (answerFirst = r)) as never)
        : Promise.resolve({ items: [item('f-b', 'b.png', 'image/png')], nextCursor: null }),
    );
    const panel = (c: typeof group) => (
      <ThemeProvider variant="app">
        <DetailPanel chat={c} />
      </ThemeProvider>
    );
    const view = render(panel(group));
    await act(() => flush(20));
    expect(screen.getByText('Yükleniyor…')).toBeTruthy();
    expect(getState().detailInitialTab).toBeNull();
    view.rerender(panel(other));
    await act(() => flush(20));
    fireEvent.click(screen.getAllByText('Medya')[0]);
    await act(() => flush(20));
    answerFirst({ items: [item('f-a', 'a.png', 'image/png')], nextCursor: null });
    await act(() => flush(20));
    const ids = [...document.querySelectorAll('[data-qa="gallery-tile"]')].map((t) => t.getAttribute('data-file-id'));
    expect(ids).toEqual(['f-b']);
  });

  it('a tab forced on an open panel is used once: the next chat opens on its info', async () => {
    const other = chat({ id: 'c-other', type: 'group', name: 'Diğer', members: 2 });
    setState({ chats: [group, other], detailInitialTab: null });
    vi.spyOn(api, 'gallery').mockResolvedValue({ items: [], nextCursor: null });
    const panel = (c: typeof group) => (
      <ThemeProvider variant="app">
        <DetailPanel chat={c} />
      </ThemeProvider>
    );
    const selected = () => screen.getByRole('tab', { selected: true }).textContent;
    const view = render(panel(group));
    await act(() => flush(20));
    expect(selected()).toBe('Bilgi');
    act(() => openChatDetailOn('media'));
    await act(() => flush(20));
    expect(selected()).toBe('Medya');
    expect(getState().detailInitialTab).toBeNull();
    view.rerender(panel(other));
    await act(() => flush(20));
    expect(selected()).toBe('Bilgi');
  });
});
