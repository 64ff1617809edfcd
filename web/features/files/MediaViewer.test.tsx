import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../session', async (original) => ({
  ...(await original<typeof import('../../session')>()),
  fileDownloadRequest: async (fileId: string) => ({ url: `https://acme.varnela.test/files/${fileId}`, headers: {} }),
}));
import { getState, setState, setViewer } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { isDeletedForMe } from '../../conversations';
import { chat, flush, mine, signedInStore } from '../../conversations/testSupport';
import type { ViewMessage } from '../../store';
import { MediaViewer } from './MediaViewer';
import { FileCard, ImageTile, VideoTile } from './Bubbles';

const picture = mine(5, { id: 'm-pic', img: { fileId: 'f-pic', color: '#345', label: 'deniz.jpg' } });
const other = mine(9, { id: 'm-other', text: 'merhaba' });
const sized = mine(6, { id: 'm-sized', img: { fileId: 'f-sized', color: '#345', label: 'dag.jpg', sizeBytes: 7000 } });
const file = (id: string, name: string, mime: string, sizeBytes: number): ViewMessage =>
  mine(7, { id, file: { fileId: `f-${id}`, name, size: '', sizeBytes, mime } });
let rig: Awaited<ReturnType<typeof signedInStore>>;

beforeEach(async () => {
  vi.restoreAllMocks();
  rig = await signedInStore({
    chats: [chat({ id: 'c-a' }), chat({ id: 'c-b' })],
    sel: 'c-a',
    msgs: { 'c-a': [picture, sized], 'c-b': [other] },
  });
  rig.backend.handle('media_cache_get', () => new ArrayBuffer(0));
  render(
    <ThemeProvider variant="app">
      <MediaViewer />
    </ThemeProvider>,
  );
  act(() => setViewer({ fileId: 'f-pic', color: '#345', label: 'deniz.jpg', msgId: picture.id }));
  await act(() => flush(5));
});
afterEach(() => cleanup());

const shown = () => document.querySelector('[data-qa="media-viewer"]');

describe('the media viewer', () => {
  it('closes when another chat is selected', async () => {
    expect(shown()).toBeTruthy();
    act(() => setState({ sel: 'c-b' }));
    await act(() => flush(5));
    expect(getState().viewer).toBeNull();
    expect(shown()).toBeNull();
  });

  it("a deletion confirmed after a chat switch deletes in the picture's own chat, nothing in the new one", async () => {
    fireEvent.click(document.querySelector('[data-qa="viewer-delete"]')!);
    expect(getState().confirm?.title).toBe('Görsel silinsin mi?');
    act(() => setState({ sel: 'c-b' }));
    act(() => getState().confirm?.onConfirm());
    expect(isDeletedForMe('c-b', picture.id)).toBe(false);
    expect(isDeletedForMe('c-a', picture.id)).toBe(true);
    expect(getState().msgs['c-b']).toEqual([other]);
    expect(getState().msgs['c-a']).toEqual([sized]);
  });
});

describe('a download from the viewer', () => {
  const click = (qa: string) => fireEvent.click(document.querySelector(`[data-qa="${qa}"]`)!);
  const byTitle = (title: string) => fireEvent.click(document.querySelector(`[title="${title}"]`)!);

  it.each([
    ['a picture of the chat', () => <ImageTile m={sized} />, () => click('image-tile'), 7000],
    ['the next picture', () => null, () => click('viewer-next'), 7000],
    [
      'a video',
      () => <VideoTile m={file('v', 'klip.mp4', 'video/mp4', 9000)} color="#345" />,
      () => click('video-tile'),
      9000,
    ],
    [
      'a PDF',
      () => <FileCard m={file('p', 'rapor.pdf', 'application/pdf', 3000)} color="#345" />,
      () => byTitle('Görüntüle'),
      3000,
    ],
  ])('of %s is bounded by the size its message names', async (_, tile, open, size) => {
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    rig.backend.handle('media_cache_get', () => new Uint8Array([1]).buffer);
    rig.backend.handle('download_to_file', () => '/home/u/Downloads/x');
    render(<ThemeProvider variant="app">{tile()}</ThemeProvider>);
    await act(() => flush(5));
    act(open);
    await act(() => flush(5));
    click('viewer-download');
    await act(() => vi.waitFor(() => expect(rig.backend.callsTo('download_to_file')).toHaveLength(1)));
    expect(rig.backend.callsTo('download_to_file').map((c) => c.args.size)).toEqual([size]);
  });
});
