// The compact call window's telephone views: the in-call keypad and the transfer panel.
import type { CallState } from '../../../store/call';

/** The keypad that sends DTMF tones of a telephone call; inert while `disabled`. */
export function InCallKeypad(_props: { call: CallState; disabled: boolean; onBack: () => void }) {
  return <div data-testid="in-call-keypad" />;
}

/** The panel that transfers a telephone call to a colleague, blind or after consulting them. */
export function TransferPanel(_props: { call: CallState; onBack: () => void }) {
  return <div data-testid="transfer-panel" />;
}
