import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getState, setState, setViewer } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { isDeletedForMe } from '../../conversations';
import { chat, flush, mine, signedInStore } from '../../conversations/testSupport';
import { MediaViewer } from './MediaViewer';

const picture = mine(5, { id: 'm-pic', img: { fileId: 'f-pic', color: '#345', label: 'deniz.jpg' } });
const other = mine(9, { id: 'm-other', text: 'merhaba' });

beforeEach(async () => {
  vi.restoreAllMocks();
  const rig = await signedInStore({
    chats: [chat({ id: 'c-a' }), chat({ id: 'c-b' })],
    sel: 'c-a',
    msgs: { 'c-a': [picture], 'c-b': [other] },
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

  it('a deletion confirmed after a chat switch changes nothing in the new chat', async () => {
    fireEvent.click(document.querySelector('[data-qa="viewer-delete"]')!);
    expect(getState().confirm?.title).toBe('Görsel silinsin mi?');
    act(() => setState({ sel: 'c-b' }));
    act(() => getState().confirm?.onConfirm());
    expect(isDeletedForMe('c-b', picture.id)).toBe(false);
    expect(getState().msgs['c-b']).toEqual([other]);
    expect(getState().msgs['c-a']).toEqual([picture]);
  });
});
