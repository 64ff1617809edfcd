// Wiping the native caches of the signed-in user: the message cache and the media cache.
import { wipeMediaCache, wipeMessageCache } from './msgCache';

/** Wipes the message cache (stopping the back-fill), then the media cache; never fails. */
export async function wipeCaches(): Promise<void> {
  // A cache that cannot be wiped now is wiped at the next owner change.
  await wipeMessageCache().catch(() => {});
  await wipeMediaCache().catch(() => {});
}
