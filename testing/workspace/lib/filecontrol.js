// Control routes for files: a file shared by a user without going through a client (its bytes
// from a path on this machine, a base64 text or a generated pattern), the state of a file, and
// the object store's uploads with the times they started and ended.
import { readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { patternBytes } from './seed.js';

class RouteError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function bytesOf(b) {
  if (typeof b.path === 'string') return readFileSync(b.path);
  if (typeof b.base64 === 'string') return Buffer.from(b.base64, 'base64');
  if (Number.isInteger(b.size) && b.size >= 0) return patternBytes(b.size, b.name || 'dosya');
  throw new RouteError(400, 'one of path, base64 or size is needed');
}

export function fileControlRoutes(server) {
  const { ws, store, log } = server;
  return {
    // {senderId, convId, name, mime, path | base64 | size, text?, width?, height?, voice?, durationMs?, waveform?}
    'POST /files/seed': (b) => {
      const user = ws.users.get(b.senderId);
      if (!user) throw new RouteError(404, 'no such user');
      const data = bytesOf(b);
      const grant = ws.createUpload(
        user,
        { name: b.name, sizeBytes: data.length, mime: b.mime, width: b.width, height: b.height, voice: b.voice, durationMs: b.durationMs, waveform: b.waveform },
        { kind: 'file', conversationId: b.convId },
      );
      const f = ws.files.get(grant.fileId);
      store.put(f.objectKey, data, f.mime);
      ws.completeUpload(f);
      const sent = ws.sendMessage(user, { convId: b.convId, clientMessageId: `seed-${randomUUID()}`, type: 'file', body: b.text ?? '', fileRef: f.fileId });
      return { fileId: f.fileId, sizeBytes: data.length, messageId: sent.message.id, seq: sent.message.seq };
    },
    'GET /state/files/:id': (b, p) => {
      const f = ws.files.get(p.id);
      if (!f) throw new RouteError(404, 'no such file');
      const obj = store.get(f.objectKey);
      return { ...f, stored: obj ? obj.data.length : null };
    },
    // The files a user shared, oldest first, without their bytes.
    'GET /state/users/:id/files': (b, p) => ({
      items: [...ws.files.values()]
        .filter((f) => f.ownerId === p.id && f.kind === 'file')
        .map((f) => ({ fileId: f.fileId, name: f.name, mime: f.mime, sizeBytes: f.sizeBytes, voice: f.voice, durationMs: f.durationMs, complete: f.complete })),
    }),
    // The stored bytes of a file, as base64.
    'GET /state/files/:id/content': (b, p) => {
      const f = ws.files.get(p.id);
      const obj = f && store.get(f.objectKey);
      if (!obj) throw new RouteError(404, 'no such stored file');
      return { mime: f.mime, base64: obj.data.toString('base64') };
    },
    // The store's PUTs in the order they arrived, with start and end times (ISO texts).
    'GET /state/store/uploads': (b, p, q) => ({
      items: log
        .query({ kind: 'http', method: 'PUT', since: q.since })
        .filter((e) => e.store)
        .map((e) => ({ n: e.n, path: e.path, status: e.status ?? null, at: e.at, doneAt: e.doneAt ?? null, aborted: !!e.aborted })),
    }),
  };
}
