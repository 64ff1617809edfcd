// The message record of the realtime core and its mapping from a REST message record.

export interface CoreFileInfo {
  fileId: string;
  name: string;
  sizeBytes: number;
  mime: string;
  width?: number;
  height?: number;
  voice: unknown;
  durationMs: unknown;
  waveform: unknown;
}

export interface CoreExtraData {
  senderName: string;
  file?: CoreFileInfo;
  system?: unknown;
  replyPreview?: unknown;
  mentions?: unknown[];
  forwardedFrom?: unknown;
  [other: string]: unknown;
}

export interface CoreMessage {
  id: string;
  convId: string;
  seq: number;
  senderId: string;
  type: string;
  body: string;
  replyTo?: string;
  fileRef?: string;
  createdAt: string;
  clientMessageId?: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  forwardOf?: string;
  reactions?: unknown[];
  extraData: CoreExtraData;
  [other: string]: unknown;
}

type Rec = Record<string, unknown>;

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** Copies a field unless it is null or missing. */
function setIfPresent(target: Rec, name: string, value: unknown): void {
  if (present(value)) target[name] = value;
}

function fileInfo(file: Rec): CoreFileInfo {
  const out: Rec = {
    fileId: file.fileId,
    name: file.name,
    sizeBytes: file.sizeBytes,
    mime: file.mime,
  };
  setIfPresent(out, 'width', file.width);
  setIfPresent(out, 'height', file.height);
  out.voice = file.voice;
  out.durationMs = file.durationMs;
  out.waveform = file.waveform;
  return out as unknown as CoreFileInfo;
}

/** The core message of one REST message record. */
export function toCoreMessage(record: Rec): CoreMessage {
  const replyTo = present(record.replyTo) ? (record.replyTo as Rec) : null;
  const file = present(record.file) ? (record.file as Rec) : null;
  const extraData: Rec = { senderName: record.senderName };
  if (file) extraData.file = fileInfo(file);
  setIfPresent(extraData, 'system', record.system);
  setIfPresent(extraData, 'mentions', record.mentions);
  setIfPresent(extraData, 'forwardedFrom', record.forwardedFrom);
  if (replyTo) extraData.replyPreview = replyTo;

  const message: Rec = {
    id: record.id,
    convId: record.conversationId,
    seq: record.seq,
    senderId: record.senderId,
    type: record.type,
    body: typeof record.text === 'string' ? record.text : '',
  };
  if (replyTo) setIfPresent(message, 'replyTo', replyTo.messageId);
  if (file) setIfPresent(message, 'fileRef', file.fileId);
  message.createdAt = record.sentAt;
  setIfPresent(message, 'clientMessageId', record.clientMessageId);
  if ('editedAt' in record) message.editedAt = record.editedAt;
  if ('deletedAt' in record) message.deletedAt = record.deletedAt;
  setIfPresent(message, 'forwardOf', record.forwardOf);
  setIfPresent(message, 'reactions', record.reactions);
  message.extraData = extraData;
  return message as unknown as CoreMessage;
}
