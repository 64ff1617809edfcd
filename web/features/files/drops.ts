// Files dropped on the main window: the shell hands over their paths, and only those paths may be
// read back from the native side.
import { readDroppedBytes } from '../../cache';
import { mimeForName } from './mime';
import { queueAttach } from './staging';

/** A dropped file as a file object named after the path's last segment, or null when it cannot be read. */
export async function readDroppedFile(path: string): Promise<File | null> {
  try {
    const bytes = await readDroppedBytes(path);
    const name = path.split(/[\\/]/).pop() || 'dosya';
    return new File([bytes], name, { type: mimeForName(name) });
  } catch {
    return null;
  }
}

/** Stages the readable files of one drop, in the order they were dropped, for the chat they landed on. */
export async function stageDroppedFiles(paths: readonly string[], convId: string): Promise<void> {
  const files = await Promise.all(paths.map(readDroppedFile));
  queueAttach(
    files.filter((f): f is File => f !== null),
    convId,
  );
}
