// The store keys of telephone calls: the telephony status of the signed-in user, the text key of
// the last dialling failure, and the telephone call held while a consult call runs.
import type { CallState } from './call';

export interface PstnNumber {
  e164?: string;
  label?: string;
  shared?: boolean;
}

export interface PstnStatus {
  extension?: string | null;
  extensionDialingEnabled?: boolean;
  trunkState?: string | null;
  number?: PstnNumber | null;
  [other: string]: unknown;
}

export interface PstnState {
  pstnStatus: PstnStatus | null;
  pstnDialError: string | null;
  pstnParked: CallState | null;
}

export function initialPstnState(): PstnState {
  return { pstnStatus: null, pstnDialError: null, pstnParked: null };
}
