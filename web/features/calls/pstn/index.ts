// Telephone calls: the number rules, dialling, the telephone events and commands of the state
// machine, the dial pad and the in-call keypad and transfer panel.
export {
  formatPhoneDisplay,
  classifyDialInput,
  filterDialChars,
  sanitizeDialInput,
  pstnDialErrorKey,
} from '../shared/numbers';
export { dialPstn, refreshPstnStatus, clearPstnDialError } from './dial';
export { onPstnEvent, restoreParkedCall, setPstnReconcile } from './pstnCall';
export { PstnDialer, TrunkDownBanner } from './PstnDialer';
export { InCallKeypad, TransferPanel } from './panels';
export { playDtmfTone } from './tone';
export { transferTargets, type TransferTarget } from './targets';
