// Whose photo a face shows: the one place where a person's or a chat's avatar address is looked
// up, so a person has the same face in every row, card and call window.
import { useMemo } from 'react';
import { useAppStore, type ChatItem } from '../store';

interface PhotoSources {
  directory: readonly { userId: string; avatarUrl?: string | null }[];
  me: { userId: string; avatarUrl?: string | null } | null;
}

/** The photo addresses of one look-up: a person's and a chat's; null where there is none. */
export interface Faces {
  person(userId: string | null | undefined): string | null;
  chat(chat: ChatItem): string | null;
}

// The photos of one directory list, made once however many rows and views ask for its faces;
// the store replaces the list when the directory changes, and its entry goes with it.
const photosOfDirectory = new WeakMap<PhotoSources['directory'], Map<string, string | null>>();

function photosOf(directory: PhotoSources['directory']): Map<string, string | null> {
  let photos = photosOfDirectory.get(directory);
  if (!photos) {
    photos = new Map(directory.map((d) => [d.userId, d.avatarUrl ?? null]));
    photosOfDirectory.set(directory, photos);
  }
  return photos;
}

/** The faces as the given directory and profile know them: mine from my profile, others' from the directory. */
export function facesOf(sources: PhotoSources): Faces {
  const photos = photosOf(sources.directory);
  const me = sources.me;
  const person = (userId: string | null | undefined): string | null => {
    if (!userId) return null;
    if (me && userId === me.userId) return me.avatarUrl ?? null;
    return photos.get(userId) ?? null;
  };
  return {
    person,
    // A group's own photo; a direct chat's own, else its peer's (mine for my notes).
    chat: (chat) => {
      if (chat.group || !chat.peerUserId) return chat.avatarUrl ?? null;
      return chat.avatarUrl || person(chat.peerUserId);
    },
  };
}

/** Hook: the faces of the main window's store, made again when the directory or my profile change. */
export function useFaces(): Faces {
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  return useMemo(() => facesOf({ directory, me }), [directory, me]);
}
