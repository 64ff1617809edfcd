// What the shared components read from the main window's store. The store binds itself here when
// it is created; until then (and in the other windows) the components see no presence and no request.

export type AvatarKind = 'person' | 'group';

export interface PresenceEntry {
  online?: boolean;
  status?: string | null;
}

export interface ConfirmRequest {
  title: string;
  body: string;
  actionLabel: string;
  onConfirm: () => unknown;
}

export interface AppStoreLink {
  /** Hook: the store's presence entry of the user, or undefined when it has none. */
  usePresence(userId: string): PresenceEntry | undefined;
  /** Hook: the pending confirmation request, or null. */
  useConfirm(): ConfirmRequest | null;
  closeConfirm(): void;
  requestAvatarRepair(kind: AvatarKind, now: number): boolean;
  noteAvatarLoaded(kind: AvatarKind): void;
}

const unbound: AppStoreLink = {
  usePresence: () => undefined,
  useConfirm: () => null,
  closeConfirm: () => {},
  requestAvatarRepair: () => false,
  noteAvatarLoaded: () => {},
};

let link: AppStoreLink = unbound;

/** Binds the store; parts left out keep their unbound behaviour. Call before the first render. */
export function bindAppStore(parts: Partial<AppStoreLink>): void {
  link = { ...unbound, ...parts };
}

export function appStore(): AppStoreLink {
  return link;
}
