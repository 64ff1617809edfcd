import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./pstn/dial', async (original) => ({ ...(await original<object>()), dialPstn: vi.fn(async () => {}) }));

import { api } from '../../session';
import { getState, setState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { flush, signedInStore } from '../../conversations/testSupport';
import { CallsTab } from './CallsTab';
import { mapCallHistoryItem } from './signal/history';
import { dialPstn } from './pstn/dial';

type Page = Awaited<ReturnType<typeof api.callHistory>>;

const item = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  callId: `k-${id}`,
  direction: 'in',
  outcome: 'answered',
  media: 'audio',
  kind: 'p2p',
  startedAt: new Date(Date.now() - 60_000).toISOString(),
  durationSeconds: 30,
  peer: { userId: 'u-bob', name: 'Bora Bulut', title: '' },
  peerNumber: null,
  toLabel: null,
  ...over,
});
const ITEMS = [
  item('a'),
  item('b', { outcome: 'missed', durationSeconds: 0 }),
  item('c', {
    kind: 'pstn_out',
    direction: 'out',
    peer: { userId: null, name: '', title: '' },
    peerNumber: '+902125550101',
  }),
];
const rowNames = () => [...document.querySelectorAll('[data-qa=call-row-name]')].map((n) => n.textContent);
const rows = () => [...document.querySelectorAll<HTMLElement>('[data-qa=call-row]')];

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({ me: { userId: 'u-me', name: 'Ayşe Yılmaz', pstnEnabled: true } as never });
});
afterEach(() => cleanup());

async function open(page: Page = { items: ITEMS, nextCursor: null }) {
  const fetch = vi.spyOn(api, 'callHistory').mockResolvedValue(page);
  render(
    <ThemeProvider>
      <CallsTab />
    </ThemeProvider>,
  );
  await act(flush);
  return fetch;
}

describe('calls tab', () => {
  it('opens with a refresh, marks the calls seen, and switches to the missed rows', async () => {
    setState({ callsSeenAt: 0 });
    const fetch = await open();
    expect(fetch).toHaveBeenCalledWith(undefined, 100);
    expect(rowNames()).toEqual(['Bora Bulut', 'Bora Bulut', '+90 212 555 01 01']);
    expect(getState().callsSeenAt).toBeGreaterThan(0);
    fireEvent.click(screen.getByText('Cevapsız'));
    expect(rowNames()).toEqual(['Bora Bulut']);
    await act(async () => setState({ callHistory: [mapCallHistoryItem(item('a'))] }));
    expect(screen.getByText('Cevapsız arama yok')).toBeTruthy();
  });

  it('the load-more line loads one page at a time', async () => {
    const fetch = await open({ items: ITEMS, nextCursor: 'k1' });
    let answer!: (p: Page) => void;
    fetch.mockReturnValue(new Promise<Page>((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByText('Daha eskiyi göster'));
    fireEvent.click(screen.getByText('Yükleniyor…'));
    expect(fetch).toHaveBeenCalledTimes(2);
    await act(async () => answer({ items: [item('d')], nextCursor: null }));
    expect(rowNames()).toHaveLength(4);
    expect(screen.queryByText('Daha eskiyi göster')).toBeNull();
  });

  it('the context menu offers the calls of a person and the redial of a number', async () => {
    await open();
    fireEvent.contextMenu(rows()[0]);
    const labels = () => screen.getAllByRole('menuitem').map((m) => m.textContent);
    expect(labels()).toEqual(['Sesli ara', 'Görüntülü ara', 'Sohbete git', 'Kaydı sil']);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.contextMenu(rows()[2]);
    expect(labels()).toEqual(['Yeniden ara', 'Kaydı sil']);
    fireEvent.click(screen.getByText('Yeniden ara'));
    expect(dialPstn).toHaveBeenCalledWith('+902125550101');
  });

  it('without telephony there is no redial and a hero instead of the dial pad', async () => {
    setState({ me: { userId: 'u-me', name: 'Ayşe Yılmaz' } as never });
    await open();
    fireEvent.contextMenu(rows()[2]);
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Kaydı sil']);
    expect(screen.queryByTestId('pstn-dialer')).toBeNull();
    expect(screen.getByText('Arama geçmişi')).toBeTruthy();
    expect(screen.getByText('Satırın üzerine gelip sesli veya görüntülü arama başlatın')).toBeTruthy();
  });

  it("a person's row shows the person's photo, a number's row the telephone", async () => {
    setState({ directory: [{ userId: 'u-bob', name: 'Bora Bulut', avatarUrl: 'https://store.test/bob.png' }] });
    await open();
    expect(rows().map((row) => row.querySelector('img')?.getAttribute('src') ?? null)).toEqual([
      'https://store.test/bob.png',
      'https://store.test/bob.png',
      null,
    ]);
  });

  it('an empty history asks nobody to hover over a row', async () => {
    setState({ me: { userId: 'u-me', name: 'Ayşe Yılmaz' } as never });
    await open({ items: [], nextCursor: null });
    expect(screen.getByText('Arama geçmişi boş')).toBeTruthy();
    expect(screen.getByText('Arama geçmişi')).toBeTruthy();
    expect(screen.queryByText('Satırın üzerine gelip sesli veya görüntülü arama başlatın')).toBeNull();
  });
});
