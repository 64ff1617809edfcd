// The message record this client keeps: what the realtime core delivers, the conversation layer
// reads and the message cache stores whole.

export interface CoreFileInfo {
  fileId: string;
  name: string;
  sizeBytes: number;
  mime: string;
  width?: number;
  height?: number;
  voice?: unknown;
  durationMs?: unknown;
  waveform?: unknown;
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
  forwardOf?: string | null;
  reactions?: unknown[];
  extraData: CoreExtraData;
  [other: string]: unknown;
}
