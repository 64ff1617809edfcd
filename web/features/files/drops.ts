// Files dropped on the main window: the shell hands over their paths, and only those paths may be
// read back from the native side.
import { readDroppedBytes } from '../../cache';
import { mimeForName } from './mime';
import { queueAttach } from './staging';
import { announceOversized, uploadLimitBytes } from './uploads';

// The native refusal of a file over the workspace's limit, given before anything is read.
const OVER_LIMIT = 'dosya çalışma alanının sınırını aşıyor';

const nameOf = (path: string) => path.split(/[\\/]/).pop() || 'dosya';

type Dropped = { file: File } | { oversized: string } | null;

async function readDropped(path: string): Promise<Dropped> {
  const name = nameOf(path);
  try {
    const bytes = await readDroppedBytes(path, uploadLimitBytes());
    return { file: new File([bytes], name, { type: mimeForName(name) }) };
  } catch (error) {
    return String(error).includes(OVER_LIMIT) ? { oversized: name } : null;
  }
}

/**
 * Stages the readable files of one drop, in the order they were dropped, for the chat they landed
 * on; files over the workspace's limit are named in a toast without being read.
 */
export async function stageDroppedFiles(paths: readonly string[], convId: string): Promise<void> {
  const got = await Promise.all(paths.map(readDropped));
  announceOversized(got.flatMap((g) => (g && 'oversized' in g ? [g.oversized] : [])));
  queueAttach(
    got.flatMap((g) => (g && 'file' in g ? [g.file] : [])),
    convId,
  );
}
