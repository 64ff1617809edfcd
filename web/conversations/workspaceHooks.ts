// The places where the features beside conversations (tasks, the activity feed, the directory,
// the update checks) join the boot, what this layer made of a realtime event, and the sign-out,
// without this layer knowing them. The realtime events themselves they hear from the core.

export interface WorkspaceHooks {
  loadDirectory?: () => Promise<void>;
  // A sign-in's bootstrap found the session of this workspace host.
  onSignedIn?: (host: string) => void;
  onBooted?: () => void;
  // The main window gained the focus.
  onFocused?: () => void;
  // An incoming batch of the conversation held task system messages.
  onTasksChanged?: (convId: string) => void;
  // I deleted a message of mine for me alone (its work still under way stops).
  onDeletedForMe?: (convId: string, msgId: string) => void;
  onPoliciesUpdated?: () => void;
  // Settings came from another device; true when they changed the telephone flag of my profile.
  onSettingsSynced?: (telephonyChanged: boolean) => void;
  onSignOut?: () => void;
  // Runs before a sign-out closes the realtime connection, so the feature can still tell the server.
  beforeSignOut?: () => Promise<void> | void;
}

// Registered once by each feature for the window's life, whoever is signed in.
const hooks: WorkspaceHooks[] = [];

/** Adds one feature's hooks; returns their removal. */
export function addWorkspaceHooks(entry: WorkspaceHooks): () => void {
  hooks.push(entry);
  return () => {
    const at = hooks.indexOf(entry);
    if (at >= 0) hooks.splice(at, 1);
  };
}

/** Calls one hook of every feature that has it; a failing hook never stops the others. */
export function runWorkspaceHook<K extends Exclude<keyof WorkspaceHooks, 'loadDirectory'>>(
  name: K,
  ...args: Parameters<NonNullable<WorkspaceHooks[K]>>
): void {
  for (const entry of [...hooks]) {
    try {
      (entry[name] as ((...a: unknown[]) => void) | undefined)?.(...args);
    } catch (error) {
      console.error('[workspace] hook failed:', name, error);
    }
  }
}

/** Runs every feature's step before a sign-out closes the connection, and waits for them all. */
export async function runBeforeSignOut(): Promise<void> {
  await Promise.allSettled([...hooks].map(async (entry) => entry.beforeSignOut?.()));
}

/** The directory loader a feature registered, if any. */
export function directoryLoader(): (() => Promise<void>) | null {
  return hooks.find((h) => h.loadDirectory)?.loadDirectory ?? null;
}
