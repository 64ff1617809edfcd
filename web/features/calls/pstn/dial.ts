// Placing telephone calls, and the telephony status that the dial pad reads.
import { NotConnectedError } from '../../../realtime';
import { api, ApiError, sessionScope } from '../../../session';
import {
  clearPstnDial,
  getState,
  setPstnDialError,
  setPstnStatus,
  useAppStore,
  type IceConfig,
  type PstnStatus,
} from '../../../store';
import { callCore } from '../signal/signalCore';
import { gateNewCall, preflightMediaPermission } from '../signal/preflight';
import { startCall } from '../signal/callPlacing';
import { initialsOf } from '../shared/callDecisions';
import { classifyDialInput, formatPhoneDisplay, pstnDialErrorKey } from '../shared/numbers';
import { outgoingAudioCall } from './pstnCall';

/** What the telephony status fetch needs; tests give their own. */
export const pstnDialDeps = {
  status: (): Promise<unknown> => api.pstnStatus(),
};

const hasTelephony = () => getState().me?.pstnEnabled === true;

function fail(key: string): void {
  setPstnDialError(key);
}

/** Clears the last dialling failure, when one is shown. */
export function clearPstnDialError(): void {
  if (getState().pstnDialError !== null) setPstnDialError(null);
}

/** Reads the telephony status; a user without telephony has none, other failures keep the old one. */
export async function refreshPstnStatus(): Promise<void> {
  if (!hasTelephony()) {
    if (getState().pstnStatus !== null) setPstnStatus(null);
    return;
  }
  try {
    const status = (await pstnDialDeps.status()) as PstnStatus | null;
    if (hasTelephony()) setPstnStatus(status && typeof status === 'object' ? status : null);
  } catch {
    // the last known status stays
  }
}

function personOf(userId: string) {
  const entry = getState().directory.find((d) => d.userId === userId);
  if (!entry) return null;
  const name = entry.name ?? '';
  return {
    userId,
    name,
    title: typeof entry.title === 'string' ? entry.title : '',
    initials: initialsOf(name),
  };
}

// An extension is a colleague: an ordinary audio call, or the reason it cannot be one.
async function dialExtension(ext: string): Promise<void> {
  const s = getState();
  const status = s.pstnStatus;
  if (status?.extensionDialingEnabled === false) return fail('pstn.dialer.extensionOff');
  if (status?.extension && String(status.extension) === ext) return fail('pstn.dialer.ownExtension');
  const owner = s.directory.find((d) => d.ext !== undefined && d.ext !== null && String(d.ext) === ext);
  if (!owner) return fail('pstn.dialer.extensionMiss');
  if (owner.userId === s.me?.userId) return fail('pstn.dialer.ownExtension');
  await startCall(personOf(owner.userId) ?? { userId: owner.userId }, 'audio');
}

/** Dials a number or extension from the dial pad or the history. */
export async function dialPstn(input: string): Promise<void> {
  if (!hasTelephony()) return;
  clearPstnDialError();
  const target = classifyDialInput(input);
  if (target.cls === 'emergency') return;
  if (target.cls === 'invalid') return fail('pstn.err.numberInvalid');
  if (target.cls === 'extension') return dialExtension(target.dial);
  if (!gateNewCall()) return;
  // The dial belongs to the session it began in: after a sign-out it dials nothing and changes nothing.
  const scope = sessionScope();
  if (!(await preflightMediaPermission('audio')) || !scope.alive) return;
  const deps = callCore.deps();
  const callId = deps.uuid();
  let ice: IceConfig | null = null;
  try {
    ice = await deps.iceConfig();
  } catch (error) {
    if (scope.alive && error instanceof ApiError && error.code === 'RTC_NOT_CONFIGURED')
      return fail('pstn.err.generic');
  }
  if (!scope.alive) return;
  let ack;
  try {
    ack = await deps.emit('call:dial', { callId, toNumber: target.dial, media: 'audio' });
  } catch (error) {
    if (!scope.alive) return;
    return fail(error instanceof NotConnectedError ? 'pstn.err.offline' : 'pstn.err.generic');
  }
  if (!scope.alive) return;
  if (!ack?.ok) {
    if (ack?.code === 'USE_INTERNAL') {
      const data = (ack.data ?? {}) as { targetUserId?: unknown };
      const userId = String(ack.targetUserId ?? data.targetUserId ?? '');
      const person = userId ? personOf(userId) : null;
      if (!person) return fail('pstn.dialer.extensionMiss');
      return startCall(person, 'audio');
    }
    fail(pstnDialErrorKey(ack?.code));
    if (ack?.code === 'TRUNK_UNAVAILABLE') void refreshPstnStatus();
    return;
  }
  // Another call began while the server placed this one: this one goes.
  if (callCore.current().phase !== 'idle') {
    deps.emit('call:cancel', { callId, deviceId: deps.deviceId() }).catch(() => {});
    return;
  }
  const shown = formatPhoneDisplay(target.dial);
  callCore.setCall({
    ...outgoingAudioCall(callId),
    convId: null,
    pstn: true,
    peerId: null,
    peerNumber: target.dial,
    peerName: shown,
    peerTitle: '',
    peerInitials: '',
    ice,
  });
  callCore.placeAndShow('call-compact');
}

/** Keeps the telephony status current: at sign-in, when the profile or settings change and when policies change. */
export function followPstnStatus(): () => void {
  if (hasTelephony()) void refreshPstnStatus();
  return useAppStore.subscribe((s, prev) => {
    if (s.me === prev.me && s.tenant?.policies === prev.tenant?.policies) return;
    if (s.me?.pstnEnabled === true) {
      void refreshPstnStatus();
      return;
    }
    if (s.pstnStatus !== null || s.pstnDialError !== null) clearPstnDial();
  });
}
