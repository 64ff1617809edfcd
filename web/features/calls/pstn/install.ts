// The telephone module's place in the main window: its hooks in the state machine, the
// telephony status that follows the profile, and the transfer targets for the compact window.
import { emitAll, listenFromSender } from '../../../platform/windows';
import { getState } from '../../../store';
import { followPstnStatus } from './dial';
import { installPstnCalls } from './pstnCall';
import { transferTargets } from './targets';

let installed = false;

/** Installs telephone calls in the main window once. */
export function installPstn(): void {
  if (installed) return;
  installed = true;
  installPstnCalls();
  followPstnStatus();
  void listenFromSender('call:transfer-targets-req', () => {
    const s = getState();
    emitAll('call:transfer-targets', { items: transferTargets(s.directory, s.me?.userId) });
  });
}
