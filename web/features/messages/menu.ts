// Which entries a message's action menu offers.
import type { ViewMessage } from '../../store';
import { canDeleteForEveryone, canEdit } from '../../conversations';

export type MenuEntry = 'reply' | 'forward' | 'copy' | 'task' | 'edit' | 'info' | 'deleteEveryone' | 'deleteMe';

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🙏'] as const;

/** True when the message can take reactions: acknowledged and not deleted. */
export const canReact = (m: ViewMessage) => m.seq !== undefined && !m.deletedAt;

/**
 * The menu entries of a message, in order. A deleted message offers only hiding it on this device
 * (and its info when it is one's own): its text is gone, so there is nothing to copy, quote or pass on.
 */
export function menuEntries(m: ViewMessage, now = Date.now(), tasks = false): MenuEntry[] {
  const own = !m.in;
  if (m.deletedAt) return own ? ['info', 'deleteMe'] : ['deleteMe'];
  const entries: MenuEntry[] = ['reply', 'forward', 'copy'];
  if (tasks && m.seq !== undefined && !m.system) entries.push('task');
  if (own && canEdit(m, now)) entries.push('edit');
  if (own) entries.push('info');
  if (own && canDeleteForEveryone(m, now)) entries.push('deleteEveryone');
  entries.push('deleteMe');
  return entries;
}

/** What "copy" puts on the clipboard: the text, else the file name, else the image label. */
export const copyText = (m: ViewMessage) => m.text || m.file?.name || m.img?.label || '';

/** The label a reply, forward or task origin carries for a message. */
export function messageLabel(m: ViewMessage, t: (key: string) => string): string {
  return m.text || (m.file?.voice ? `🎤 ${t('msgLabel.voice')}` : m.file?.name) || m.img?.label || t('msgLabel.image');
}
