import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { idleCall, resetAppStore, setState, type CallState } from '../../../store';
import { ThemeProvider } from '../../../ui/theme';

const seen = vi.hoisted(() => ({
  cmds: [] as unknown[][],
  dials: [] as string[],
  emitted: [] as string[],
  targets: null as null | ((p: { items: unknown[] }) => void),
}));
vi.mock('../callWindows', () => ({ sendCallCmd: (...args: unknown[]) => void seen.cmds.push(args) }));
vi.mock('./dial', () => ({
  dialPstn: async (input: string) => void seen.dials.push(input),
  clearPstnDialError: () => setState({ pstnDialError: null }),
}));
vi.mock('../../../platform/windows', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  emitAll: (event: string) => void seen.emitted.push(event),
  listenFromSender: async (_event: string, handler: (p: { items: unknown[] }) => void) => {
    seen.targets = handler;
    return () => {};
  },
  safeUnlisten: () => {},
}));

const { PstnDialer } = await import('./PstnDialer');
const { InCallKeypad, TransferPanel } = await import('./panels');

const qa = (name: string) => document.querySelector(`[data-qa="${name}"]`) as HTMLElement;
const active: CallState = { ...idleCall(), phase: 'active', callId: 'p1', pstn: true };

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
beforeEach(() => {
  resetAppStore();
  seen.cmds = [];
  seen.dials = [];
  seen.emitted = [];
  seen.targets = null;
  setState({
    me: { userId: 'u-alice', pstnEnabled: true } as never,
    directory: [{ userId: 'u-bob', name: 'Bob Bilgin', ext: '1002' }],
    pstnStatus: { extension: '1001', number: { e164: '+902125550100', label: 'Merkez', shared: true } },
  });
});
afterEach(() => cleanup());

describe('PstnDialer', () => {
  const dialer = () =>
    render(
      <ThemeProvider variant="app">
        <PstnDialer />
      </ThemeProvider>,
    );
  const type = (text: string) => fireEvent.change(qa('pstn-dial-input'), { target: { value: text } });
  const button = () => qa('pstn-call-btn') as HTMLButtonElement;

  it('shows the own number, filters the input, hints each class and gates the call button', () => {
    dialer();
    expect(qa('pstn-number-chrome').textContent).toBe('Ortak numara: +90 212 555 01 00 · MerkezDahiliniz: 1001');
    type('0 (532) 123-45 67x');
    expect((qa('pstn-dial-input') as HTMLInputElement).value).toBe('05321234567');
    expect([qa('pstn-hint').textContent, button().disabled]).toEqual(['+90 532 123 45 67', false]);
    const cases: Array<[string, string, boolean]> = [
      ['1002', 'Dahili — Bob Bilgin', false],
      ['1001', 'Bu sizin dahili numaranız', true],
      ['1003', 'Bu dahili numara bulunamadı', false],
      ['+9012', '', true],
      ['', '', true],
    ];
    for (const [input, hint, disabled] of cases) {
      type(input);
      expect([input, qa('pstn-hint').textContent, button().disabled]).toEqual([input, hint, disabled]);
    }
    act(() => setState({ call: active }));
    type('5321234567');
    expect(button().disabled).toBe(true);
  });

  it('an emergency number opens the dialog and is never dialled; others dial and clear the field', async () => {
    dialer();
    type('112');
    expect(qa('pstn-hint').textContent).toBe('Acil numara — Varnela üzerinden aranamaz');
    fireEvent.click(button());
    expect(qa('pstn-emergency').textContent).toContain('112');
    expect(seen.dials).toEqual([]);
    fireEvent.click(screen.getByText('Anladım'));
    expect(qa('pstn-emergency')).toBeNull();
    type('5321234567');
    await act(async () => fireEvent.keyDown(qa('pstn-dial-input'), { key: 'Enter' }));
    expect([seen.dials, (qa('pstn-dial-input') as HTMLInputElement).value]).toEqual([['5321234567'], '']);
  });

  it('a dialling error shows in red until the input changes', () => {
    setState({ pstnDialError: 'pstn.err.linesBusy' });
    dialer();
    expect(qa('pstn-hint').textContent).toBe('Tüm hatlar dolu — bir görüşme bitince yeniden deneyin.');
    type('5');
    expect(qa('pstn-hint').textContent).toBe('');
  });
});

describe('InCallKeypad and TransferPanel', () => {
  it('keys send DTMF and extend the line; a held call sends nothing', () => {
    const { rerender } = render(<InCallKeypad call={active} disabled={false} onBack={() => {}} />);
    fireEvent.click(qa('pstn-key-5'));
    fireEvent.click(qa('pstn-key-#'));
    expect([seen.cmds, qa('pstn-keypad-line').textContent]).toEqual([
      [
        ['dtmf', undefined, { digit: '5' }],
        ['dtmf', undefined, { digit: '#' }],
      ],
      '5#',
    ]);
    rerender(<InCallKeypad call={{ ...active, held: true }} disabled onBack={() => {}} />);
    fireEvent.click(qa('pstn-key-1'));
    expect(seen.cmds.length).toBe(2);
  });

  it('asks for the targets, lets only an unblocked row be chosen, searches in Turkish and sends the transfer', async () => {
    const { rerender } = render(
      <TransferPanel call={{ ...active, transferFailed: 'unavailable' }} onBack={() => {}} />,
    );
    await act(async () => {});
    expect(seen.emitted).toEqual(['call:transfer-targets-req']);
    act(() =>
      seen.targets!({
        items: [
          { userId: 'u-bob', name: 'Bob Bilgin', title: 'Yayın' },
          { userId: 'u-ilke', name: 'İlke Işık', title: '' },
          { userId: 'u-carol', name: 'Carol Can', title: '', block: 'no_flag' },
        ],
      }),
    );
    expect(qa('pstn-transfer-failed').textContent).toBe('Aktarma başarısız — başka birini deneyin');
    const rows = () => [...document.querySelectorAll('[data-qa="pstn-transfer-row"]')] as HTMLElement[];
    const blind = () => qa('pstn-transfer-blind') as HTMLButtonElement;
    fireEvent.click(rows()[2]);
    expect([rows()[2].textContent, blind().disabled]).toEqual(['Carol CanHattı kapalı', true]);
    fireEvent.click(rows()[0]);
    fireEvent.click(rows()[0]);
    expect(blind().disabled).toBe(true);
    fireEvent.change(qa('pstn-transfer-search'), { target: { value: 'ilke' } });
    expect(rows().map((r) => r.dataset.user)).toEqual(['u-ilke']);
    fireEvent.click(rows()[0]);
    fireEvent.click(qa('pstn-transfer-attended'));
    expect(seen.cmds).toEqual([['transfer-attended', undefined, { targetUserId: 'u-ilke' }]]);
    act(() => seen.targets!({ items: [{ userId: 'u-carol', name: 'Carol Can', title: '', block: 'old_app' }] }));
    expect(qa('pstn-transfer-empty').textContent).toContain('Aktarılabilecek kimse yok');
    rerender(
      <TransferPanel call={{ ...active, transferring: true, transferTargetName: 'Bob Bilgin' }} onBack={() => {}} />,
    );
    expect(qa('transfer-panel').textContent).toBe('Aktarılıyor…Bob Bilgin');
  });
});
