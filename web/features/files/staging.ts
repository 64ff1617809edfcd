// Attachments staged in the composer of one chat before they are sent with one caption.
import { getState, setPendingAttach, showToast, type Mention, type PendingAttach } from '../../store';
import { i18n } from '../../i18n';
import { refuseOversized, sendFiles } from './uploads';

export const STAGING_LIMIT = 20;

export function pendingAttach(): PendingAttach | null {
  return getState().pendingAttach;
}

/** Stages files for a chat (the selected one by default); files over the workspace's limit are refused first. */
export function queueAttach(files: File[], convId?: string | null): void {
  const target = convId ?? getState().sel;
  if (!target || files.length === 0) return;
  // Files read after a chat switch (a drop still being read) must not land in another chat's tray.
  if (target !== getState().sel) return showToast(i18n.t('errors:chatChangedNoAttach'));
  const taken = refuseOversized(files);
  if (taken.length === 0) return;
  const current = pendingAttach();
  const before = current && current.convId === target ? current.files : [];
  const all = [...before, ...taken];
  const kept = all.slice(0, STAGING_LIMIT);
  if (all.length > kept.length)
    showToast(i18n.t('errors:attachLimit', { limit: STAGING_LIMIT, count: all.length - kept.length }));
  setPendingAttach({ files: kept, convId: target });
}

export function removeAttach(index: number): void {
  const current = pendingAttach();
  if (!current) return;
  const files = current.files.filter((_, i) => i !== index);
  setPendingAttach(files.length > 0 ? { ...current, files } : null);
}

export function cancelAttach(): void {
  setPendingAttach(null);
}

/** Sends the staged files; the caption goes with the first file only. Answers the new message ids. */
export function confirmAttach(caption: string, mentions?: Mention[]): string[] {
  const current = pendingAttach();
  if (!current) return [];
  setPendingAttach(null);
  const text = caption.trim();
  return sendFiles(current.files, current.convId, text ? [text] : [], text ? mentions : undefined);
}
