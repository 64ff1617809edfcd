// Wiping the native caches of the signed-in user: the message cache and the media cache.
import { invoke } from '../platform/native';

async function ignoreFailure(command: 'msgdb_wipe' | 'media_cache_wipe'): Promise<void> {
  try {
    await invoke(command);
  } catch {
    // A cache that cannot be wiped now is wiped at the next owner change.
  }
}

/** Wipes the message cache, then the media cache; never fails. */
export async function wipeCaches(): Promise<void> {
  await ignoreFailure('msgdb_wipe');
  await ignoreFailure('media_cache_wipe');
}
