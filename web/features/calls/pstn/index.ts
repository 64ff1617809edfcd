// Telephone calls: the number rules, the dial pad and the in-call keypad and transfer panel.
export { formatPhoneDisplay } from './numbers';
export { dialPstn } from './dial';
export { PstnDialer } from './PstnDialer';
export { InCallKeypad, TransferPanel } from './panels';
