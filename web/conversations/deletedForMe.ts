// Messages deleted for me on this device, kept per conversation in local storage. The list
// outlives a sign-out (the key is among those a sign-out keeps) and has no cap, so a message
// deleted for me never comes back with a later history page.
import { DELETED_FOR_ME_KEY } from '../platform/prefs';

type Table = Record<string, string[]>;

function read(): Table {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DELETED_FOR_ME_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Table = {};
    for (const [conv, ids] of Object.entries(parsed))
      if (Array.isArray(ids)) out[conv] = ids.filter((i): i is string => typeof i === 'string');
    return out;
  } catch {
    return {};
  }
}

/** The ids deleted for me in one conversation. */
export function deletedForMe(convId: string): ReadonlySet<string> {
  return new Set(read()[convId] ?? []);
}

export function isDeletedForMe(convId: string, id: string): boolean {
  return (read()[convId] ?? []).includes(id);
}

export function addDeletedForMe(convId: string, id: string): void {
  const table = read();
  const ids = table[convId] ?? [];
  if (ids.includes(id)) return;
  table[convId] = [...ids, id];
  try {
    localStorage.setItem(DELETED_FOR_ME_KEY, JSON.stringify(table));
  } catch {
    // A full storage keeps the message hidden for this run only.
  }
}
