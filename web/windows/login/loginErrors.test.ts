import { describe, expect, it } from 'vitest';
import { ApiError, HostPinError, TENANT_DOMAIN } from '../../session';
import { inviteCompleteFailure, loginErrorText, resetCompleteErrorText, resetRequestOutcome } from './loginErrors';

const apiError = (status: number, code: string, details?: unknown, message = 'sunucu metni') =>
  new ApiError(status, code, message, false, details);

describe('failure texts', () => {
  it.each<[string, unknown, string, Record<string, unknown>?]>([
    ['rate limited 61 s', apiError(429, 'RATE_LIMITED', { retryAfter: 61 }), 'login.err.rateLimited', { dakika: 2 }],
    ['rate limited without details', apiError(429, 'RATE_LIMITED'), 'login.err.rateLimited', { dakika: 1 }],
    ['tenant not found', apiError(404, 'TENANT_NOT_FOUND'), 'login.err.tenantNotFound'],
    ['tenant suspended', apiError(403, 'TENANT_SUSPENDED'), 'login.err.tenantSuspended'],
    ['account disabled', apiError(403, 'ACCOUNT_DISABLED'), 'login.err.accountDisabled'],
    ['wrong password', apiError(401, 'INVALID_CREDENTIALS'), 'login.err.badCredentials'],
    ['unknown 400', apiError(400, 'UNKNOWN'), 'login.err.badCredentials'],
    ['server error', apiError(500, 'INTERNAL'), 'login.err.server'],
    ['bad gateway page', apiError(502, 'UNKNOWN'), 'login.err.server'],
    ['network', 'bağlantı kurulamadı', 'err.network'],
  ])('sign-in: %s', (_, error, key, values) => {
    const text = loginErrorText(error);
    expect(text.key).toBe(key);
    if (values) expect(text.values).toEqual(values);
  });

  it('sign-in: a refused host names an example workspace address', () => {
    expect(loginErrorText(new HostPinError('10.0.0.1', 'ip'))).toEqual({
      key: 'login.err.hostUnsupported',
      suffix: ` (calisma-alani.${TENANT_DOMAIN})`,
    });
  });

  it.each<[string, unknown, unknown]>([
    ['success', null, { next: 'reset-code' }],
    ['admin mode', apiError(403, 'RESET_ADMIN_MODE'), { next: 'reset-admin' }],
    ['unknown address', apiError(404, 'USER_NOT_FOUND'), { next: 'reset-code' }],
    ['no connection', 'bağlantı kurulamadı', { error: { key: 'err.network' } }],
  ])('reset request: %s', (_, error, outcome) => {
    expect(resetRequestOutcome(error)).toMatchObject(outcome as object);
  });

  it('reset completion failures are failures', () => {
    expect(resetCompleteErrorText(apiError(400, 'RESET_TICKET_INVALID'))).toEqual({ key: 'reset.new.failed' });
    expect(resetCompleteErrorText('zaman aşımı')).toEqual({ key: 'err.network' });
  });

  it.each<[string, unknown, unknown]>([
    [
      'policy',
      apiError(400, 'PASSWORD_POLICY', undefined, 'En az 10 karakter'),
      { kind: 'text', plain: 'En az 10 karakter', text: { key: 'invite.err.passwordPolicy' } },
    ],
    ['stale', apiError(409, 'KVKK_VERSION_STALE'), { kind: 'stale' }],
    ['gone', apiError(410, 'INVITE_USED'), { kind: 'fatal', card: 'used' }],
    ['expired', apiError(410, 'INVITE_EXPIRED'), { kind: 'fatal', card: 'expired' }],
    ['missing', apiError(404, 'NOT_FOUND'), { kind: 'fatal', card: 'invalid' }],
    ['rate limit', apiError(429, 'UNKNOWN'), { kind: 'text', text: { key: 'invite.err.rateLimited' } }],
    ['other', apiError(400, 'X', undefined, ''), { kind: 'text', text: { key: 'invite.err.generic' } }],
    ['network', 'kopuk', { kind: 'text', text: { key: 'err.network' } }],
  ])('invitation completion: %s', (_, error, outcome) => {
    expect(inviteCompleteFailure(error)).toMatchObject(outcome as object);
  });
});
