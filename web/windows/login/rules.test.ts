import { describe, expect, it } from 'vitest';
import { ApiError } from '../../session/client';
import { HostPinError, TENANT_DOMAIN } from '../../session/hosts';
import type { PrivacyDocument } from '../../session/types';
import {
  allRequiredTicked,
  boldSpans,
  consentsOf,
  inviteCompleteFailure,
  legalDocOrder,
  loginErrorText,
  parseLegalText,
  passwordAcceptable,
  passwordScore,
  resetCompleteErrorText,
  resetRequestOutcome,
  strengthLevel,
  toggleTick,
} from './rules';

describe('password rules', () => {
  it.each([
    ['', 0, null, false],
    ['abc', 0, null, false],
    ['abc1', 1, 'weak', false],
    ['abcdefg1', 2, 'medium', false],
    ['Abcdefg1', 3, 'strong', true],
    ['çğıöşüA1', 3, 'strong', true],
    ['ÇĞİÖŞÜa1', 3, 'strong', true],
    ['ABCDEFGH', 1, 'weak', false],
    ['Abcdefgh', 2, 'medium', false],
    ['Ab1', 2, 'medium', false],
    ['１２３４５６７８', 1, 'weak', false], // full-width digits are not ASCII digits
  ])('%j scores %i (%s), acceptable %s', (password, score, level, ok) => {
    expect(passwordScore(password)).toBe(score);
    expect(strengthLevel(passwordScore(password))).toBe(level);
    expect(passwordAcceptable(password)).toBe(ok);
  });
});

const doc = (kind: string, version: number, requirement: string, source = 'tenant'): PrivacyDocument => ({
  kind,
  version,
  requirement,
  source,
  title: '',
  content: '',
});

describe('legal documents', () => {
  const docs = [
    doc('ozel', 1, 'accept'),
    doc('acik_riza', 2, 'optional_consent', 'default'),
    doc('kullanim_kosullari', 3, 'accept'),
    doc('aydinlatma', 4, 'acknowledge'),
    doc('eski', 0, 'accept'),
  ];

  it('orders the known kinds first and keeps the server order among the rest', () => {
    expect(legalDocOrder(docs).map((d) => d.kind)).toEqual([
      'aydinlatma',
      'kullanim_kosullari',
      'acik_riza',
      'ozel',
      'eski',
    ]);
  });

  it('requires documents with a version that must be acknowledged or accepted', () => {
    expect(allRequiredTicked(docs, { aydinlatma: true, kullanim_kosullari: true })).toBe(false);
    expect(allRequiredTicked(docs, { aydinlatma: true, kullanim_kosullari: true, ozel: true })).toBe(true);
  });

  it('lists as consents the ticked documents other than the privacy notice, with a version', () => {
    expect(consentsOf(docs, { aydinlatma: true, acik_riza: true, eski: true, kullanim_kosullari: false })).toEqual([
      { kind: 'acik_riza', version: 2, source: 'default' },
    ]);
  });

  it('flips only the toggled kind; anything but true becomes true', () => {
    expect(toggleTick({ a: true }, 'a')).toEqual({ a: false });
    expect(toggleTick({}, 'b')).toEqual({ b: true });
  });

  it('parses lines into blocks and bold runs', () => {
    expect(parseLegalText('# Başlık\n\n  ---  \n- madde\n* yıldız\n#etiket\n---x\nDüz **kalın** metin')).toEqual([
      { kind: 'heading', level: 1, text: 'Başlık' },
      { kind: 'divider' },
      { kind: 'bullet', text: 'madde' },
      { kind: 'bullet', text: 'yıldız' },
      { kind: 'paragraph', text: '#etiket' },
      { kind: 'paragraph', text: '---x' },
      { kind: 'paragraph', text: 'Düz **kalın** metin' },
    ]);
    expect(boldSpans('a **b** c **d*e** f')).toEqual([
      { text: 'a ', bold: false },
      { text: 'b', bold: true },
      { text: ' c **d*e** f', bold: false },
    ]);
    expect(boldSpans('**x** **y**')).toEqual([
      { text: 'x', bold: true },
      { text: ' ', bold: false },
      { text: 'y', bold: true },
    ]);
    expect(boldSpans('****')).toEqual([{ text: '****', bold: false }]);
  });
});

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
