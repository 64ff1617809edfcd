// Which text a failure of the login window's requests shows, and where a request goes next.
import { ApiError, HostPinError, tenantHost } from '../../session';

/** A text key of the auth namespace with its values. */
export interface ErrorText {
  key: string;
  values?: Record<string, string | number>;
  // Appended as is (an example address).
  suffix?: string;
}

export const EXAMPLE_HOST_LABEL = 'calisma-alani';

function notApiErrorText(error: unknown): ErrorText {
  if (error instanceof HostPinError)
    return { key: 'login.err.hostUnsupported', suffix: ` (${tenantHost(EXAMPLE_HOST_LABEL)})` };
  return { key: 'err.network' };
}

export function retryMinutes(error: ApiError): number {
  const details = error.details as { retryAfter?: unknown } | undefined;
  const seconds = typeof details?.retryAfter === 'number' && details.retryAfter > 0 ? details.retryAfter : 60;
  return Math.ceil(seconds / 60);
}

/** The text a failed sign-in shows. */
export function loginErrorText(error: unknown): ErrorText {
  if (!(error instanceof ApiError)) return notApiErrorText(error);
  switch (error.code) {
    case 'RATE_LIMITED':
      return { key: 'login.err.rateLimited', values: { dakika: retryMinutes(error) } };
    case 'TENANT_NOT_FOUND':
      return { key: 'login.err.tenantNotFound' };
    case 'TENANT_SUSPENDED':
      return { key: 'login.err.tenantSuspended' };
    case 'ACCOUNT_DISABLED':
      return { key: 'login.err.accountDisabled' };
  }
  if (error.status >= 500) return { key: 'login.err.server' };
  return { key: 'login.err.badCredentials' };
}

export type ResetRequestOutcome = { next: 'reset-code' | 'reset-admin' } | { error: ErrorText };

/** Where a reset request leads: an answer the server gave moves on, a request that never arrived does not. */
export function resetRequestOutcome(error: unknown): ResetRequestOutcome {
  if (error === null) return { next: 'reset-code' };
  if (error instanceof ApiError) return { next: error.code === 'RESET_ADMIN_MODE' ? 'reset-admin' : 'reset-code' };
  return { error: notApiErrorText(error) };
}

/** The text of a failed password update. */
export function resetCompleteErrorText(error: unknown): ErrorText {
  if (error instanceof ApiError) return { key: 'reset.new.failed' };
  return notApiErrorText(error);
}

export type FatalCard = 'used' | 'expired' | 'invalid';

export function fatalCardOf(error: ApiError): FatalCard {
  if (error.code === 'INVITE_USED') return 'used';
  if (error.code === 'INVITE_EXPIRED') return 'expired';
  return 'invalid';
}

export type InviteCompleteFailure =
  { kind: 'text'; text: ErrorText; plain?: string } | { kind: 'stale' } | { kind: 'fatal'; card: FatalCard };

/** What a failed invitation completion shows; `plain` is the server's own message. */
export function inviteCompleteFailure(error: unknown): InviteCompleteFailure {
  if (!(error instanceof ApiError)) return { kind: 'text', text: { key: 'err.network' } };
  if (error.code === 'PASSWORD_POLICY')
    return { kind: 'text', text: { key: 'invite.err.passwordPolicy' }, plain: error.message || undefined };
  if (error.code === 'KVKK_VERSION_STALE') return { kind: 'stale' };
  if (error.status === 410 || error.status === 404) return { kind: 'fatal', card: fatalCardOf(error) };
  if (error.code === 'RATE_LIMITED' || error.status === 429)
    return { kind: 'text', text: { key: 'invite.err.rateLimited' } };
  return { kind: 'text', text: { key: 'invite.err.generic' }, plain: error.message || undefined };
}
