// The login window's rules: new passwords, legal documents and which text a failure shows.
import { ApiError } from '../../session/client';
import { HostPinError, tenantHost } from '../../session/hosts';
import type { Consent } from '../../session/api';
import type { PrivacyDocument } from '../../session/types';

// ---- passwords ----

export const PASSWORD_RULES = [
  { key: 'min8', test: (p: string) => p.length >= 8 },
  { key: 'case', test: (p: string) => /[a-zçğıöşü]/.test(p) && /[A-ZÇĞİÖŞÜ]/.test(p) },
  { key: 'digit', test: (p: string) => /[0-9]/.test(p) },
] as const;

export type PasswordRuleKey = (typeof PASSWORD_RULES)[number]['key'];
export type StrengthLevel = 'weak' | 'medium' | 'strong';

export function passwordChecks(password: string): Array<{ key: PasswordRuleKey; ok: boolean }> {
  return PASSWORD_RULES.map((rule) => ({ key: rule.key, ok: rule.test(password) }));
}

export function passwordAcceptable(password: string): boolean {
  return PASSWORD_RULES.every((rule) => rule.test(password));
}

/** 0 for an empty password, else the number of rules passed. */
export function passwordScore(password: string): number {
  if (!password) return 0;
  return PASSWORD_RULES.filter((rule) => rule.test(password)).length;
}

export function strengthLevel(score: number): StrengthLevel | null {
  if (score >= 3) return 'strong';
  if (score === 2) return 'medium';
  if (score === 1) return 'weak';
  return null;
}

// ---- legal documents ----

export type Ticks = Record<string, boolean>;

const DOC_ORDER = ['aydinlatma', 'kullanim_kosullari', 'acik_riza'];

/** The documents in display order; other kinds follow in the server's order. */
export function legalDocOrder(docs: readonly PrivacyDocument[]): PrivacyDocument[] {
  const rank = (kind: string) => {
    const i = DOC_ORDER.indexOf(kind);
    return i < 0 ? DOC_ORDER.length : i;
  };
  return docs
    .map((doc, index) => ({ doc, index }))
    .sort((a, b) => rank(a.doc.kind) - rank(b.doc.kind) || a.index - b.index)
    .map((entry) => entry.doc);
}

export function isRequiredDoc(doc: PrivacyDocument): boolean {
  return doc.version > 0 && (doc.requirement === 'acknowledge' || doc.requirement === 'accept');
}

export function allRequiredTicked(docs: readonly PrivacyDocument[], ticks: Ticks): boolean {
  return docs.every((doc) => !isRequiredDoc(doc) || ticks[doc.kind] === true);
}

/** The consents of an invitation: every ticked document but the privacy notice, with a version. */
export function consentsOf(docs: readonly PrivacyDocument[], ticks: Ticks): Consent[] {
  return docs
    .filter((doc) => ticks[doc.kind] === true && doc.kind !== 'aydinlatma' && doc.version > 0)
    .map((doc) => ({ kind: doc.kind, version: doc.version, source: doc.source }));
}

export function toggleTick(ticks: Ticks, kind: string): Ticks {
  return { ...ticks, [kind]: ticks[kind] !== true };
}

export type LegalBlock =
  | { kind: 'divider' }
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'bullet'; text: string }
  | { kind: 'paragraph'; text: string };

/** The blocks of a legal text: dividers, headings, bullets and paragraphs, one per line. */
export function parseLegalText(content: string): LegalBlock[] {
  const blocks: LegalBlock[] = [];
  for (const raw of content.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    if (/^-{3,}$/.test(line)) {
      blocks.push({ kind: 'divider' });
      continue;
    }
    const heading = /^(#{1,3})\s+(.*)$/.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, text: heading[2] });
      continue;
    }
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (bullet) {
      blocks.push({ kind: 'bullet', text: bullet[1] });
      continue;
    }
    blocks.push({ kind: 'paragraph', text: line });
  }
  return blocks;
}

/** Plain and bold runs of a line; bold is text between "**" pairs without a "*" inside. */
export function boldSpans(text: string): Array<{ text: string; bold: boolean }> {
  const spans: Array<{ text: string; bold: boolean }> = [];
  const pattern = /\*\*([^*]+?)\*\*/g;
  let at = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m.index > at) spans.push({ text: text.slice(at, m.index), bold: false });
    spans.push({ text: m[1], bold: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) spans.push({ text: text.slice(at), bold: false });
  return spans;
}

// ---- failure texts ----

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
