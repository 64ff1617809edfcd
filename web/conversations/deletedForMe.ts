// Messages deleted for me on this device, kept per conversation in local storage for the account
// that deleted them: another account signed in on this device never finds them hidden, and the
// sign-out wipe removes the list with the rest of the account's local data. The list has no cap,
// so a message deleted for me never comes back with a later history page while I stay signed in.
import { DELETED_FOR_ME_KEY } from '../platform/prefs';
import { getState } from '../store';

type Table = Record<string, string[]>;

// The account whose list it is: its workspace and user id; null while nobody is signed in.
function ownerNow(): string | null {
  const { me, tenant } = getState();
  return me?.userId ? `${tenant?.slug ?? ''}:${me.userId}` : null;
}

function read(owner: string | null): Table {
  if (!owner) return {};
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DELETED_FOR_ME_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const record = parsed as { owner?: unknown; convs?: unknown };
    if (record.owner !== owner || !record.convs || typeof record.convs !== 'object') return {};
    const out: Table = {};
    for (const [conv, ids] of Object.entries(record.convs))
      if (Array.isArray(ids)) out[conv] = ids.filter((i): i is string => typeof i === 'string');
    return out;
  } catch {
    return {};
  }
}

/** The ids deleted for me in one conversation. */
export function deletedForMe(convId: string): ReadonlySet<string> {
  return new Set(read(ownerNow())[convId] ?? []);
}

export function isDeletedForMe(convId: string, id: string): boolean {
  return (read(ownerNow())[convId] ?? []).includes(id);
}

export function addDeletedForMe(convId: string, id: string): void {
  const owner = ownerNow();
  if (!owner) return;
  const table = read(owner);
  const ids = table[convId] ?? [];
  if (ids.includes(id)) return;
  table[convId] = [...ids, id];
  try {
    localStorage.setItem(DELETED_FOR_ME_KEY, JSON.stringify({ owner, convs: table }));
  } catch {
    // A full storage cannot keep it: the message may show again with a later page.
  }
}
