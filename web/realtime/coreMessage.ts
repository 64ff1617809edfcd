// The mapping from a REST message record to the message record of the realtime core.
import type { CoreExtraData, CoreFileInfo, CoreMessage } from '../cache';
import type { RestMessage, RestMessageFile } from '../session';

export type { CoreExtraData, CoreFileInfo, CoreMessage } from '../cache';

type Rec = Record<string, unknown>;

function present<T>(value: T): value is NonNullable<T> {
  return value !== null && value !== undefined;
}

/** Copies a field unless it is null or missing. */
function setIfPresent(target: Rec, name: string, value: unknown): void {
  if (present(value)) target[name] = value;
}

function fileInfo(file: RestMessageFile): CoreFileInfo {
  return {
    fileId: file.fileId,
    name: file.name,
    sizeBytes: file.sizeBytes,
    mime: file.mime,
    ...(present(file.width) ? { width: file.width } : {}),
    ...(present(file.height) ? { height: file.height } : {}),
    voice: file.voice,
    durationMs: file.durationMs,
    waveform: file.waveform,
  };
}

/** The core message of one REST message record; the fields keep the order the cache writes them in. */
export function toCoreMessage(record: RestMessage): CoreMessage {
  const replyTo = present(record.replyTo) ? record.replyTo : null;
  const file = present(record.file) ? record.file : null;
  const extraData: CoreExtraData = { senderName: record.senderName };
  if (file) extraData.file = fileInfo(file);
  setIfPresent(extraData, 'system', record.system);
  setIfPresent(extraData, 'mentions', record.mentions);
  setIfPresent(extraData, 'forwardedFrom', record.forwardedFrom);
  if (replyTo) extraData.replyPreview = replyTo;

  return {
    id: record.id,
    convId: record.conversationId,
    seq: record.seq,
    senderId: record.senderId,
    type: record.type,
    body: typeof record.text === 'string' ? record.text : '',
    ...(replyTo && present(replyTo.messageId) ? { replyTo: replyTo.messageId } : {}),
    ...(file && present(file.fileId) ? { fileRef: file.fileId } : {}),
    createdAt: record.sentAt,
    ...(present(record.clientMessageId) ? { clientMessageId: record.clientMessageId } : {}),
    ...('editedAt' in record ? { editedAt: record.editedAt } : {}),
    ...('deletedAt' in record ? { deletedAt: record.deletedAt } : {}),
    ...(present(record.forwardOf) ? { forwardOf: record.forwardOf } : {}),
    ...(present(record.reactions) ? { reactions: record.reactions } : {}),
    extraData,
  };
}
