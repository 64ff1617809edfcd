// REST API under /api/v1 of every tenant host.
import { HttpError } from './errors.js';

const routes = [];
const route = (method, pattern, handler, { auth = true } = {}) => {
  routes.push({ method, parts: pattern.split('/').filter(Boolean), handler, auth, pattern });
};

// ---- unauthenticated ----
route('POST', '/auth/login', ({ ws, tenant, body }) => ws.login(tenant, body), { auth: false });
route('POST', '/auth/refresh', ({ ws, tenant, body }) => ws.refresh(tenant, body), { auth: false });
route('POST', '/auth/reset/request', ({ ws, tenant, body }) => { ws.resetRequest(tenant, body); return null; }, { auth: false });
route('POST', '/auth/reset/verify', ({ ws, tenant, body }) => ws.resetVerify(tenant, body), { auth: false });
route('POST', '/auth/reset/complete', ({ ws, tenant, body }) => { ws.resetComplete(tenant, body); return null; }, { auth: false });
route('GET', '/invites/:token', ({ ws, tenant, params }) => ws.invitePreview(tenant, params.token), { auth: false });
route('POST', '/invites/:token/complete', ({ ws, tenant, params, body }) => ws.inviteComplete(tenant, params.token, body), { auth: false });
route('GET', '/app/version-check', ({ ws }) => ({ latestVersion: ws.latestVersion, forceUpdate: ws.forceUpdate }), { auth: false });
route('GET', '/kvkk/texts', ({ tenant }) => tenant.kvkk.map((d) => ({ ...d })), { auth: false });

// ---- profile and settings ----
route('POST', '/auth/logout', ({ ws, session }) => { if (session.device) ws.revokeDevice(session.device.id); return null; });
route('POST', '/kvkk/accept', ({ ws, user, body }) => { ws.kvkkAccept(user, body); return null; });
route('GET', '/me', ({ ws, user }) => ws.profile(user));
route('PATCH', '/me/status-message', ({ ws, user, body }) => { ws.patchStatusMessage(user, body); return null; });
route('PATCH', '/me/status', ({ ws, user, body }) => { ws.patchStatus(user, body); return null; });
route('GET', '/me/settings', ({ ws, user }) => ws.settingsView(user));
route('PUT', '/me/settings', ({ ws, user, body }) => { ws.putSettings(user, body); return null; });
route('GET', '/directory', ({ ws, user, query }) => ws.directory(user, query));
route('GET', '/users/:id', ({ ws, user, params }) => ws.userById(user, params.id));
route('GET', '/me/devices', ({ ws, user, session }) => ws.myDevices(user, session.device && session.device.id));
route('POST', '/me/devices/:id/revoke', ({ ws, user, params }) => { ws.revokeMyDevice(user, params.id); return null; });
route('PUT', '/devices/me/push-tokens', ({ session, body }) => {
  const d = session.device;
  if (d && body) {
    if (typeof body.locale === 'string') d.locale = body.locale;
    if (typeof body.appVersion === 'string') d.appVersion = body.appVersion;
  }
  return null;
});

// ---- conversations and messages ----
route('POST', '/conversations', ({ ws, user, body }) => ws.createConversation(user, body));
route('GET', '/conversations', ({ ws, user, query }) => ws.listConversations(user, query));
route('GET', '/conversations/:id', ({ ws, user, params }) => ws.getConversation(user, params.id));
route('GET', '/sync', ({ ws, user, query }) => ws.sync(user, query));
route('PATCH', '/conversations/:id', ({ ws, user, params, body }) => ws.patchConversation(user, params.id, body));
route('POST', '/conversations/:id/delete', ({ ws, user, params }) => { ws.deleteConversation(user, params.id); return null; });
route('GET', '/conversations/:id/messages', ({ ws, user, params, query }) => ws.messages(user, params.id, query));
route('GET', '/conversations/:id/changes', ({ ws, user, params, query }) => ws.changes(user, params.id, query));
route('GET', '/conversations/:id/messages/:mid/receipts', ({ ws, user, params }) => ws.receipts(user, params.id, params.mid));
route('GET', '/conversations/:id/messages/:mid/reactions', ({ ws, user, params }) => ws.reactionsOf(user, params.id, params.mid));
route('POST', '/conversations/:id/members', ({ ws, user, params, body }) => ws.addMembers(user, params.id, body));
route('DELETE', '/conversations/:id/members/:uid', ({ ws, user, params }) => ws.removeMember(user, params.id, params.uid));
route('POST', '/conversations/:id/admins/:uid', ({ ws, user, params }) => ws.setAdmin(user, params.id, params.uid, true));
route('DELETE', '/conversations/:id/admins/:uid', ({ ws, user, params }) => ws.setAdmin(user, params.id, params.uid, false));
route('POST', '/conversations/:id/leave', ({ ws, user, params }) => { ws.leave(user, params.id); return null; });

// ---- files and pictures ----
route('POST', '/files', ({ ws, user, body }) => ws.createFile(user, body || {}));
route('POST', '/files/:id/complete', ({ ws, user, params }) => { ws.completeFile(user, params.id); return null; });
route('POST', '/me/avatar', ({ ws, user, body }) => ws.createUpload(user, body || {}, { kind: 'avatar' }));
route('POST', '/me/avatar/complete', ({ ws, user, body }) => ws.completeAvatar(user, body));
route('DELETE', '/me/avatar', ({ ws, user }) => ws.removeAvatar(user));
route('POST', '/conversations/:id/avatar', ({ ws, user, params, body }) => ws.createConversationAvatar(user, params.id, body));
route('POST', '/conversations/:id/avatar/complete', ({ ws, user, params, body }) => ws.completeConversationAvatar(user, params.id, body));
route('DELETE', '/conversations/:id/avatar', ({ ws, user, params }) => ws.removeConversationAvatar(user, params.id));
route('GET', '/files/:id/download', ({ ws, user, params }) => redirectToObject(ws, ws.readableFile(user, params.id)));
route('GET', '/files/:id/thumbnail', ({ ws, user, params }) => {
  const f = ws.readableFile(user, params.id);
  if (!/^image\//.test(f.mime)) throw new HttpError(404, 'NO_THUMBNAIL', 'Önizleme yok');
  return redirectToObject(ws, f);
});
route('GET', '/files/:id/office-pdf', ({ ws, user, params }) => {
  const f = ws.readableFile(user, params.id);
  if (f.mime === 'application/pdf') return redirectToObject(ws, f);
  if (/officedocument|msword|ms-excel|ms-powerpoint|opendocument/.test(f.mime)) {
    throw new HttpError(503, 'PREVIEW_UNAVAILABLE', 'Belge önizlemesi şu an hazırlanamıyor', { retryable: true });
  }
  throw new HttpError(415, 'UNSUPPORTED_MEDIA_TYPE', 'Bu dosya türü için önizleme yok');
});
route('GET', '/conversations/:id/files', ({ ws, user, params, query }) => ws.gallery(user, params.id, query));
route('GET', '/me/files', ({ ws, user, query }) => ws.meFiles(user, query));

// ---- calls ----
route('GET', '/calls/history', ({ ws, user, query }) => ws.callHistoryPage(user, query));
route('DELETE', '/calls/history/:id', ({ ws, user, params }) => { ws.deleteCallEntry(user, params.id); return null; });
route('GET', '/rtc/ice-config', ({ ws, user }) => ws.iceConfig(user));
route('GET', '/pstn/status', ({ ws, user }) => { if (ws.pstnStatus) return ws.pstnStatus(user); throw new HttpError(404, 'PSTN_NOT_CONFIGURED', 'Telefon hattı tanımlı değil'); });

// ---- activity ----
route('GET', '/me/activity', ({ ws, user, query }) => ws.activityPage(user, query));
route('GET', '/me/activity/unread-count', ({ ws, user }) => ws.activityUnread(user));
route('POST', '/me/activity/read', ({ ws, user, body }) => { ws.activityRead(user, body); return null; });
route('POST', '/me/activity/seen', ({ ws, user }) => { ws.activitySeen(user); return null; });

// ---- tasks ----
route('POST', '/conversations/:id/tasks', ({ ws, user, params, body }) => ws.createTask(user, params.id, body));
route('GET', '/conversations/:id/tasks', ({ ws, user, params, query }) => ws.convTasks(user, params.id, query));
route('GET', '/tasks/:id', ({ ws, user, params }) => ws.taskView(ws.taskFor(user, params.id).t));
route('PATCH', '/tasks/:id', ({ ws, user, params, body }) => ws.patchTask(user, params.id, body));
route('POST', '/tasks/:id/status', ({ ws, user, params, body }) => ws.setTaskStatus(user, params.id, body));
route('DELETE', '/tasks/:id', ({ ws, user, params }) => { ws.deleteTask(user, params.id); return null; });
route('POST', '/tasks/:id/restore', ({ ws, user, params }) => ws.restoreTask(user, params.id));
route('GET', '/me/tasks', ({ ws, user, query }) => ws.meTasks(user, query));
route('GET', '/me/tasks/counts', ({ ws, user, query }) => ws.meTaskCounts(user, query));

export const ROUTES = routes;

function redirectToObject(ws, f) {
  return { redirect: ws.store.presign('GET', f.objectKey) };
}

export function matchRoute(method, path) {
  const segs = path.split('/').filter(Boolean);
  let methodMismatch = false;
  for (const r of routes) {
    if (r.parts.length !== segs.length) continue;
    const params = {};
    let ok = true;
    for (let i = 0; i < segs.length && ok; i++) {
      if (r.parts[i].startsWith(':')) {
        try {
          params[r.parts[i].slice(1)] = decodeURIComponent(segs[i]);
        } catch {
          ok = false;
        }
      } else ok = r.parts[i] === segs[i];
    }
    if (!ok) continue;
    if (r.method !== method && !(method === 'HEAD' && r.method === 'GET')) {
      methodMismatch = true;
      continue;
    }
    return { route: r, params };
  }
  return methodMismatch ? { methodMismatch: true } : null;
}
