// varnela:// links: what a link text names, and the main window's intake of them.
import { invoke } from '../../platform/native';
import { listenFromSender, type Unlisten } from '../../platform/windows';
import { parseWorkspace } from '../../session';
import { isIdShape } from '../../conversations';

export type DeepLink =
  | { kind: 'invite'; slug: string; token: string }
  | { kind: 'chat'; convId: string; seq?: number }
  | { kind: 'calls' }
  | { kind: 'task'; convId: string; taskId: string };

const PREFIX = 'varnela://';

// A workspace as an invitation names it: a slug or a host, nothing that reads as a path.
const isWorkspaceShape = (text: string) => /^[A-Za-z0-9.:-]{1,253}$/.test(text) && parseWorkspace(text) !== null;
// An invitation token: URL-safe characters only, of a bounded length.
const isTokenShape = (text: string) => /^[A-Za-z0-9._~+=-]{1,512}$/.test(text);

/**
 * The destination a link text names, or null; never throws. Every id is checked for its shape
 * here, before anything is opened with it.
 */
export function parseDeepLink(text: unknown): DeepLink | null {
  if (typeof text !== 'string' || !text.startsWith(PREFIX)) return null;
  const path = text.slice(PREFIX.length).split(/[?#]/, 1)[0];
  let parts: string[];
  try {
    parts = path
      .split('/')
      .filter(Boolean)
      .map((segment) => decodeURIComponent(segment));
  } catch {
    return null;
  }
  const [kind, a, b] = parts;
  if (kind === 'invite') return a && b && isWorkspaceShape(a) && isTokenShape(b) ? { kind, slug: a, token: b } : null;
  if (kind === 'chat') {
    if (!isIdShape(a)) return null;
    const seq = b === undefined ? NaN : Number(b);
    return Number.isSafeInteger(seq) && seq > 0 ? { kind, convId: a, seq } : { kind, convId: a };
  }
  if (kind === 'calls') return { kind };
  if (kind === 'task') return isIdShape(a) && isIdShape(b) ? { kind, convId: a, taskId: b } : null;
  return null;
}

/** The link of a conversation, for copying. */
export const chatDeepLink = (convId: string) => `${PREFIX}chat/${convId}`;

/**
 * Hands every valid link to the handler: the start links first, then each later one. It listens
 * before it reads the start links, so a link that comes meanwhile is not lost; one that the start
 * links name too is handed over once.
 */
export async function listenDeepLinks(handler: (link: DeepLink) => void): Promise<Unlisten> {
  let held: unknown[] | null = [];
  const take = (text: unknown) => {
    const link = parseDeepLink(text);
    if (link) handler(link);
  };
  const listening = listenFromSender('deep-link', (text) => (held ? held.push(text) : take(text)));
  // A listener that could not be set up still lets the start links in; its failure is the caller's.
  await listening.catch(() => {});
  let start: unknown[] = [];
  try {
    const current = await invoke('plugin:deep-link|get_current');
    start = Array.isArray(current) ? current : [];
  } catch {
    // No start links to take in.
  }
  const later = held.filter((text) => !start.includes(text));
  held = null;
  for (const text of [...start, ...later]) take(text);
  return listening;
}
