// Workspace hosts: what a typed workspace becomes, the URLs derived from a host, the cache owner
// key, and the pins that tell the native side which host this window is about to talk to.
import { invoke } from '../platform/native';
import { sessionOwned } from './owned';

/** The service's own domain; every tenant has a host named after its slug under it. */
export const TENANT_DOMAIN: string =
  (import.meta.env?.VITE_VARNELA_TENANT_DOMAIN as string | undefined) || 'varnela.app';

const HOST_PATTERN = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+(:\d{1,5})?$/;
const LABEL_PATTERN = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/;
const SCHEME_PREFIX = /^[a-z+]+:\/\//;

export interface ParsedWorkspace {
  host: string;
  // True when a single label was completed with the tenant domain.
  shortcut: boolean;
}

/** Lower-cases A to Z only; every other character is kept as typed. */
export function lowerAscii(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

/** The host a typed workspace names, or null when the entry is unusable. */
export function parseWorkspace(input: string): ParsedWorkspace | null {
  let text = lowerAscii(input.trim());
  if (!text) return null;
  text = text.replace(SCHEME_PREFIX, '');
  const cut = text.search(/[/?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  if (!text) return null;
  if (text.includes('.')) return HOST_PATTERN.test(text) ? { host: text, shortcut: false } : null;
  return LABEL_PATTERN.test(text) ? { host: tenantHost(text), shortcut: true } : null;
}

/** Whether a text is a workspace host as the host rules define it (lower case, two or more labels). */
export function isWorkspaceHost(text: string): boolean {
  return HOST_PATTERN.test(text);
}

export function tenantHost(slug: string): string {
  return `${slug}.${TENANT_DOMAIN}`;
}

/** A dotted value is a host already; anything else is a slug under the tenant domain. */
export function hostFromSlugOrHost(value: string): string {
  return value.includes('.') ? value : tenantHost(value);
}

export function apiBase(slugOrHost: string): string {
  return `https://${hostFromSlugOrHost(slugOrHost)}/api/v1`;
}

export function realtimeBase(slugOrHost: string): string {
  return `https://${hostFromSlugOrHost(slugOrHost)}`;
}

export function healthUrl(slugOrHost: string): string {
  return `${apiBase(slugOrHost)}/health`;
}

/** The key that binds the local caches to one user of one workspace: host|slug:userId. */
export function cacheOwnerKey(host: string, slug: string, userId: string): string {
  return `${host}|${slug}:${userId}`;
}

/** A host the native side refused to pin; the message is the native text. */
export class HostPinError extends Error {
  readonly host: string;
  constructor(host: string, message: string) {
    super(message);
    this.name = 'HostPinError';
    this.host = host;
  }
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function pin(command: 'host_pin_login_target' | 'host_pin_session_set', host: string): Promise<void> {
  try {
    await invoke(command, { host });
  } catch (error) {
    throw new HostPinError(host, failureText(error));
  }
}

// The session host this window's session has pinned. `turn` moves at every session pin sent and
// every clear: only the latest of them decides what stands. A new session pins its host again.
const pins = sessionOwned(() => ({ host: '', turn: 0 }));

/** Allows the host for one sign-in attempt; every unauthenticated call pins again. */
export async function pinLoginTarget(host: string): Promise<void> {
  if (!host) return;
  await pin('host_pin_login_target', host);
}

/**
 * Pins the session's host, once per host per window. A pin that answers after a clear or after a
 * later pin is not remembered as standing, so the next call for its host pins again.
 */
export async function pinSessionHost(host: string): Promise<void> {
  const pinned = pins();
  if (!host || host === pinned.host) return;
  const turn = ++pinned.turn;
  await pin('host_pin_session_set', host);
  if (turn === pinned.turn) pinned.host = host;
}

/** Forgets and clears the pins; never fails. */
export async function clearHostPin(): Promise<void> {
  const pinned = pins();
  pinned.turn++;
  pinned.host = '';
  try {
    await invoke('host_pin_clear');
  } catch {
    // The native side keeps no pin it cannot clear; nothing more to do here.
  }
}
