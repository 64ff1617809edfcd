// Control routes for profile and group photos: which picture a user or a group shows now, with
// the bytes the object store holds for it, so that a test can see an upload reach the server.
class RouteError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The current photo of an owner: null without one, else its file record and the stored size.
function photoOf(server, fileId) {
  if (!fileId) return null;
  const f = server.ws.files.get(fileId);
  if (!f) return null;
  const obj = server.store.get(f.objectKey);
  return { fileId: f.fileId, kind: f.kind, name: f.name, mime: f.mime, sizeBytes: f.sizeBytes, width: f.width, height: f.height, complete: f.complete, stored: obj ? obj.data.length : null };
}

export function avatarControlRoutes(server) {
  const { ws } = server;
  return {
    'GET /state/avatars/users/:id': (b, p) => {
      const u = ws.users.get(p.id);
      if (!u) throw new RouteError(404, 'no such user');
      return { userId: u.userId, avatar: photoOf(server, u.avatarFileId) };
    },
    'GET /state/avatars/conversations/:id': (b, p) => {
      const c = ws.conversations.get(p.id);
      if (!c) throw new RouteError(404, 'no such conversation');
      return { convId: c.id, avatar: photoOf(server, c.avatarFileId) };
    },
  };
}
