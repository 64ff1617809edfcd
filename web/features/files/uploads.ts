// Sending files: each file becomes an optimistic message at once, asks the server for a
// presigned URL, is uploaded by the native side and confirmed, and is then sent through the
// realtime outbox. Two uploads run at a time; the files of one batch run one after another;
// files staged while offline wait for the reconnection.
import { v4 as uuidv4 } from 'uuid';
import { onServerEvent, sendRealtimeMessage } from '../../realtime';
import { api, ApiError, sessionOwned, uploadToPresignedUrl, type SessionLife } from '../../session';
import {
  appendMessage,
  changeMessages,
  getState,
  isOnline,
  showToast,
  useAppStore,
  type Mention,
  type ViewMessage,
} from '../../store';
import { i18n } from '../../i18n';
import { shownName } from '../../ui/components';
import {
  addWorkspaceHooks,
  clockTime,
  formatSize,
  notePendingSend,
  outboxShown,
  paletteColor,
  patchMessage,
  setChatPreview,
} from '../../conversations';
import { DEFAULT_MIME, isImage } from './mime';

export interface VoiceFields {
  durationMs: number;
  waveform: number[];
}

interface UploadRecord {
  file: File;
  convId: string;
  voice?: VoiceFields;
  caption?: string;
  mentions?: Mention[];
}

export const MAX_RUNNING_UPLOADS = 2;
/** The workspace's upload limit when its policies name none. */
export const DEFAULT_UPLOAD_LIMIT = 100 * 1024 * 1024;

// The uploads of one session: an upload that answers after its session has ended finds its own
// session's object, so it can neither start the next file of its batch nor take a place among the
// next session's running uploads.
class Uploads {
  readonly records = new Map<string, UploadRecord>();
  // The stop of each running upload: cancelling the upload ends its native transfer.
  readonly stops = new Map<string, AbortController>();
  readonly runQueue: string[] = [];
  readonly running = new Set<string>();
  // The next file of a batch, by the file before it.
  readonly chain = new Map<string, string>();
  // Files staged while offline, waiting for the reconnection.
  readonly parked = new Set<string>();
  constructor(readonly life: SessionLife) {}
}

const uploads = sessionOwned((life) => new Uploads(life));

const mimeOf = (file: Blob) => file.type || DEFAULT_MIME;

/** The largest file the workspace takes, from its policies. */
export function uploadLimitBytes(): number {
  const limit = getState().tenant?.policies?.maxUploadBytes;
  return typeof limit === 'number' && limit > 0 ? limit : DEFAULT_UPLOAD_LIMIT;
}

/**
 * Splits files into those the workspace takes and those over its limit; the refused ones are
 * named in a toast with the limit, before anything is staged or read.
 */
export function refuseOversized(files: File[]): File[] {
  const limit = uploadLimitBytes();
  announceOversized(files.filter((f) => f.size > limit).map((f) => f.name));
  return files.filter((f) => f.size <= limit);
}

/** Names the files refused for the workspace's limit in one toast; nothing for none. */
export function announceOversized(names: string[]): void {
  if (names.length === 0) return;
  const limit = formatSize(uploadLimitBytes());
  showToast(i18n.t('errors:fileTooBig', { count: names.length, dosya: shownName(names[0]), limit }));
}

function voiceOf(voice: VoiceFields | undefined) {
  return voice ? { voice: true as const, durationMs: voice.durationMs, waveform: voice.waveform } : {};
}

function pendingFile(file: File, voice: VoiceFields | undefined) {
  return { name: file.name, size: formatSize(file.size), sizeBytes: file.size, mime: mimeOf(file), ...voiceOf(voice) };
}

function previewOf(file: File, voice: VoiceFields | undefined, caption: string | undefined): string {
  if (caption) return caption;
  if (voice) return i18n.t('chat:preview.voiceMarked');
  if (isImage(file.type)) return i18n.t('chat:preview.imageMarked');
  return `📄 ${shownName(file.name)}`;
}

function patchRow(convId: string, id: string, fields: Partial<ViewMessage>): void {
  changeMessages((msgs) => patchMessage(msgs, convId, id, fields));
}

/** Creates the record and the optimistic message of one file; answers the client id. */
export function stageUpload(
  convId: string,
  file: File,
  voice?: VoiceFields,
  caption?: string,
  mentions?: Mention[],
): string {
  const id = uuidv4();
  const text = caption?.trim() || undefined;
  uploads().records.set(id, {
    file,
    convId,
    voice,
    caption: text,
    mentions: text && mentions?.length ? mentions : undefined,
  });
  const now = new Date().toISOString();
  const me = getState().me;
  const row: ViewMessage = {
    id,
    cmid: id,
    in: false,
    senderId: me?.userId ?? '',
    sentAt: now,
    time: clockTime(now),
    state: 'sending',
    file: { ...pendingFile(file, voice), progress: 0 },
  };
  if (text) row.text = text;
  if (text && mentions?.length) row.mentions = mentions;
  const preview = i18n.t('chat:preview.mine', { onizleme: previewOf(file, voice, text) });
  appendMessage(convId, row, (chats) => setChatPreview(chats, convId, preview, now));
  return id;
}

function park(id: string): void {
  const u = uploads();
  u.parked.add(id);
  const r = u.records.get(id);
  if (r) patchRow(r.convId, id, { state: 'queued' });
}

function enqueue(u: Uploads, id: string): void {
  u.parked.delete(id);
  if (u.runQueue.includes(id) || u.running.has(id)) return;
  u.runQueue.push(id);
  pump(u);
}

// Starts queued uploads of the session while fewer than the limit run; an ended session's start none.
function pump(u: Uploads): void {
  while (u.life.alive && u.running.size < MAX_RUNNING_UPLOADS && u.runQueue.length > 0) {
    const id = u.runQueue.shift() as string;
    if (!u.records.has(id)) continue;
    u.running.add(id);
    void runUpload(u, id).finally(() => {
      u.running.delete(id);
      const next = u.chain.get(id);
      u.chain.delete(id);
      if (next && u.records.has(next)) enqueue(u, next);
      pump(u);
    });
  }
}

/** Sends files into a chat (the selected one by default); the i-th caption goes with the i-th file. */
export function sendFiles(
  files: File[],
  convId?: string | null,
  captions: Array<string | undefined> = [],
  mentions?: Mention[],
): string[] {
  const target = convId ?? getState().sel;
  if (!target || files.length === 0) return [];
  const ids = files.map((f, i) => stageUpload(target, f, undefined, captions[i], captions[i] ? mentions : undefined));
  if (!isOnline()) {
    ids.forEach(park);
    return ids;
  }
  const u = uploads();
  for (let i = 0; i + 1 < ids.length; i++) u.chain.set(ids[i], ids[i + 1]);
  enqueue(u, ids[0]);
  return ids;
}

/** Sends one voice note. */
export function sendVoice(file: File, voice: VoiceFields, convId?: string | null): string | null {
  const target = convId ?? getState().sel;
  if (!target) return null;
  const id = stageUpload(target, file, voice);
  if (isOnline()) enqueue(uploads(), id);
  else park(id);
  return id;
}

/** Starts the uploads parked while offline, in the order they were staged. */
export function resumeParkedUploads(): void {
  const u = uploads();
  for (const id of [...u.parked]) {
    if (u.records.has(id)) enqueue(u, id);
    else u.parked.delete(id);
  }
}

/**
 * Stops the upload of a message deleted for me: its native transfer is cancelled, it is never
 * confirmed nor sent, and the next file of its batch still runs.
 */
export function cancelUpload(id: string): void {
  const u = uploads();
  if (!u.records.delete(id)) return;
  u.stops.get(id)?.abort();
  u.parked.delete(id);
  // A running upload's end starts the next file of its batch.
  if (u.running.has(id)) return;
  const next = u.chain.get(id);
  u.chain.delete(id);
  const before = [...u.chain].find(([, after]) => after === id)?.[0];
  if (before) {
    if (next) u.chain.set(before, next);
    else u.chain.delete(before);
    return;
  }
  const queued = u.runQueue.indexOf(id);
  if (queued >= 0) u.runQueue.splice(queued, 1);
  if (next) enqueue(u, next);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function retryable(error: unknown): boolean {
  return error instanceof ApiError && (error.status === 429 || error.code === 'RATE_LIMITED' || error.retryable);
}

/** Runs a server call up to four times while it fails with a rate limit or a retryable error. */
export async function withApiRetry<T>(
  call: () => Promise<T>,
  wait: (ms: number) => Promise<unknown> = sleep,
): Promise<T> {
  for (let n = 0; ; n++) {
    try {
      return await call();
    } catch (error) {
      if (n >= 3 || !retryable(error)) throw error;
      await wait(Math.min(8000, 500 * 2 ** n) + Math.random() * 300);
    }
  }
}

/**
 * The natural size of an image file. Decoding works on the file where it lies (no copy into the
 * page); an image the engine cannot decode (HEIC, for example) answers no size, so it is still
 * sent, only without width and height.
 */
export async function imageSize(file: Blob): Promise<{ width?: number; height?: number }> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return {
      ...(img.naturalWidth > 0 ? { width: img.naturalWidth } : {}),
      ...(img.naturalHeight > 0 ? { height: img.naturalHeight } : {}),
    };
  } catch {
    return {};
  } finally {
    URL.revokeObjectURL(url);
  }
}

function failRow(id: string, r: UploadRecord): void {
  patchRow(r.convId, id, {
    state: 'failed',
    file: { ...pendingFile(r.file, r.voice), progress: 0, failed: true },
  });
}

// The message of an uploaded file, with what its row shows, so that a restart shows it again.
function sendFileMessage(
  u: Uploads,
  id: string,
  convId: string,
  fileId: string,
  caption?: string,
  mentions?: Mention[],
): void {
  notePendingSend(id, convId);
  const row = getState().msgs[convId]?.find((m) => m.id === id);
  const shown = row ? outboxShown(convId, row) : undefined;
  const entry = {
    conversationId: convId,
    body: caption ?? '',
    type: 'file',
    fileRef: fileId,
    clientMessageId: id,
    ...(mentions?.length ? { mentions } : {}),
    ...(shown ? { shown } : {}),
  };
  const failed = () => patchRow(convId, id, { state: 'failed' });
  try {
    sendRealtimeMessage(entry).then(() => u.records.delete(id), failed);
  } catch {
    failed();
  }
}

// An upload belongs to the session it starts in: once that session has ended (or its message
// was deleted), it asks nothing more of the server and changes no message.
async function runUpload(u: Uploads, id: string): Promise<void> {
  const r = u.records.get(id);
  if (!r) return;
  const { life } = u;
  const current = () => u.records.get(id) === r && life.alive;
  // The transfer ends with the session, and when the message is deleted for me.
  const stop = new AbortController();
  const endWithSession = () => stop.abort();
  life.signal.addEventListener('abort', endWithSession, { once: true });
  u.stops.set(id, stop);
  try {
    await sendUpload(u, id, r, current, stop.signal);
  } finally {
    life.signal.removeEventListener('abort', endWithSession);
    if (u.stops.get(id) === stop) u.stops.delete(id);
  }
}

// The steps of one upload: the file's creation, its bytes, the confirmation and the message.
async function sendUpload(
  u: Uploads,
  id: string,
  r: UploadRecord,
  current: () => boolean,
  signal: AbortSignal,
): Promise<void> {
  const scope = u.life;
  patchRow(r.convId, id, { state: 'sending' });
  const mime = mimeOf(r.file);
  let fileId: string;
  try {
    const size = isImage(mime) ? await imageSize(r.file) : {};
    const grant = await withApiRetry(() => {
      scope.check();
      return api.createFile({
        conversationId: r.convId,
        name: r.file.name,
        sizeBytes: r.file.size,
        mime,
        ...size,
        ...voiceOf(r.voice),
      });
    });
    if (!current()) return;
    await uploadToPresignedUrl(
      grant.uploadUrl,
      grant.headers,
      r.file,
      (p) => {
        if (current()) patchRow(r.convId, id, { file: { ...pendingFile(r.file, r.voice), progress: Math.min(p, 99) } });
      },
      signal,
    );
    if (!current()) return;
    await withApiRetry(() => {
      scope.check();
      return api.completeFile(grant.fileId);
    });
    fileId = grant.fileId;
  } catch {
    if (current()) failRow(id, r);
    return;
  }
  if (!current()) return;
  if (isImage(mime) && !r.voice)
    patchRow(r.convId, id, {
      img: { fileId, color: paletteColor(fileId), label: r.file.name, sizeBytes: r.file.size },
      file: undefined,
    });
  else patchRow(r.convId, id, { file: { ...pendingFile(r.file, r.voice), fileId, progress: 100 } });
  sendFileMessage(u, id, r.convId, fileId, r.caption, r.mentions);
}

/**
 * Retries a failed file message: the message alone when its upload was complete (also one the
 * outbox gave up on, or one a restart showed again, which keep no upload record), else all of it.
 */
export function retryUpload(msgId: string): void {
  const s = getState();
  const u = uploads();
  const rec = u.records.get(msgId);
  const convId = rec?.convId ?? s.sel;
  if (!convId) return;
  const m = s.msgs[convId]?.find((x) => x.id === msgId);
  if (!m) return;
  const fileId = m.file?.fileId ?? m.img?.fileId;
  if (fileId) {
    patchRow(convId, msgId, { state: 'sending', ...(m.file ? { file: { ...m.file, failed: undefined } } : {}) });
    sendFileMessage(u, msgId, convId, fileId, rec ? rec.caption : m.text, rec ? rec.mentions : m.mentions);
    return;
  }
  if (!rec) return;
  changeMessages((msgs) => ({ ...msgs, [convId]: (msgs[convId] ?? []).filter((x) => x.id !== msgId) }));
  u.records.delete(msgId);
  u.parked.delete(msgId);
  enqueue(u, stageUpload(convId, rec.file, rec.voice, rec.caption, rec.mentions));
}

/**
 * Follows the session for the uploads and media of the signed-in user: parked uploads start once
 * a (re)connection has synchronised the conversations, not when the socket merely reports itself
 * up (the chats they go to may have changed meanwhile); signing out releases every object URL (the
 * uploads end with their session). Answers the function that stops following.
 */
export function watchFilesSession(onSignOut: () => void): () => void {
  const unhook = addWorkspaceHooks({ onDeletedForMe: (_convId, msgId) => cancelUpload(msgId) });
  const offConnected = onServerEvent('conn:ready', () => resumeParkedUploads());
  const unsubscribe = useAppStore.subscribe((s, prev) => {
    if (prev.authed && !s.authed) onSignOut();
  });
  return () => {
    unhook();
    offConnected();
    unsubscribe();
  };
}
