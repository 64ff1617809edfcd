// The actions of the directory and of the photos shown for people and groups.
import { setState, type AppState, type DirectoryEntry } from '../appStore';

export function setDirectoryLoaded(directory: DirectoryEntry[]): void {
  setState({ directory, dirState: 'loaded' });
}

export function setDirectoryFailed(): void {
  setState({ dirState: 'error' });
}

/** The user's new photo, in `me`, the directory and the chats whose picture it is. */
export function setMyPhoto(change: Pick<AppState, 'me' | 'directory'> & Partial<Pick<AppState, 'chats'>>): void {
  setState(change);
}

export function setGroupPhoto(convId: string, avatarUrl: string | null): void {
  setState((s) => ({ chats: s.chats.map((c) => (c.id === convId ? { ...c, avatarUrl } : c)) }));
}
