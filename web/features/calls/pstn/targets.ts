// The colleagues a telephone call may be transferred to, as the transfer panel lists them.
import type { DirectoryEntry } from '../../../store';

export interface TransferTarget {
  userId: string;
  name: string;
  title: string;
  block?: 'no_flag' | 'old_app';
}

const collator = new Intl.Collator('tr');

/** The directory without the signed-in user: colleagues who can take a call first, then by name. */
export function transferTargets(directory: readonly DirectoryEntry[], meId: string | undefined): TransferTarget[] {
  const items = directory
    .filter((d) => d.userId && d.userId !== meId)
    .map((d) => {
      const item: TransferTarget = {
        userId: d.userId,
        name: d.name ?? '',
        title: typeof d.title === 'string' ? d.title : '',
      };
      if (d.pstnEnabled === false) item.block = 'no_flag';
      else if (d.pstnClientReady === false) item.block = 'old_app';
      return item;
    });
  return items.sort((x, y) => Number(!!x.block) - Number(!!y.block) || collator.compare(x.name, y.name));
}
