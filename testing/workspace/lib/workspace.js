// In-memory state of the workspace host and the operations on it. REST and realtime are thin
// layers over this module; everything a client can observe is decided here.
import { randomBytes, randomUUID } from 'node:crypto';
import { AckError, HttpError, badRequest, forbidden, notFound } from './errors.js';

const DAY = 24 * 3600 * 1000;
const EDIT_WINDOW_MS = 15 * 60 * 1000;
const DELETE_WINDOW_MS = 120 * 60 * 1000;

export const DEFAULT_POLICIES = {
  passwordResetMode: 'self',
  tasksEnabled: true,
  screenShare: 'enabled',
  statusMessageEditable: true,
  hideNotificationPreview: false,
  groupHistoryDefault: 'all',
  maxUploadBytes: 100 * 1024 * 1024,
};

export const DEFAULT_SETTINGS = {
  presenceStatus: 'available',
  readReceipts: true,
  showOnline: true,
  notifSound: true,
  showMessagePreview: true,
  suppressMobilePushWhenActive: false,
};

export const DEFAULT_KVKK = [
  {
    kind: 'aydinlatma',
    version: 1,
    title: 'Aydınlatma Metni',
    content: '# Aydınlatma Metni\n\nKişisel verileriniz yalnızca hizmetin sunulması amacıyla işlenir.',
    requirement: 'acknowledge',
    source: 'tenant',
  },
  {
    kind: 'kullanim_kosullari',
    version: 1,
    title: 'Kullanım Koşulları',
    content: '# Kullanım Koşulları\n\nBu çalışma alanını kurum kurallarına uygun kullanırsınız.',
    requirement: 'accept',
    source: 'tenant',
  },
  {
    kind: 'acik_riza',
    version: 1,
    title: 'Açık Rıza Metni',
    content: '# Açık Rıza\n\nİsteğe bağlı bildirimler için açık rızanız istenir.',
    requirement: 'optional',
    source: 'tenant',
  },
];

const token = (prefix) => `${prefix}_${randomBytes(24).toString('base64url')}`;
const iso = (ms) => new Date(ms).toISOString();
const clampLimit = (value, def, max) => {
  const n = value === undefined || value === null || value === '' ? def : Number(value);
  if (!Number.isInteger(n) || n < 1) throw badRequest('limit geçersiz');
  return Math.min(n, max);
};
const encodeCursor = (offset) => Buffer.from(`o:${offset}`).toString('base64url');
const decodeCursor = (cursor) => {
  if (cursor === undefined || cursor === null || cursor === '') return 0;
  const text = Buffer.from(String(cursor), 'base64url').toString();
  const m = /^o:(\d+)$/.exec(text);
  if (!m) throw badRequest('cursor geçersiz');
  return Number(m[1]);
};

// Cursor page over an already ordered list.
export function page(list, { cursor, limit }, map = (x) => x) {
  const offset = decodeCursor(cursor);
  const items = list.slice(offset, offset + limit).map(map);
  const next = offset + limit < list.length ? encodeCursor(offset + limit) : null;
  return { items, nextCursor: next };
}

const isDate = (s) => typeof s === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(s) && !Number.isNaN(Date.parse(s));
const lower = (s) => String(s ?? '').toLowerCase();

export class Workspace {
  constructor(options = {}) {
    this.tenantDomain = options.tenantDomain || 'varnela.test';
    this.accessTtlSec = options.accessTtlSec ?? 900;
    this.ringTimeoutMs = options.ringTimeoutMs ?? 45000;
    this.latestVersion = options.latestVersion || '1.5.0';
    this.forceUpdate = false;
    // Set by the realtime layer: delivers server events to sockets.
    this.hub = { toUser() {}, toTenant() {}, isOnline: () => false, deviceConnected: () => false, closeDevice() {}, presenceChanged() {} };
    // Set by the object store: presigned URLs for stored objects.
    this.store = null;
    this.onMessage = null; // hook for the demo bot
    this.reset();
  }

  reset() {
    for (const call of this.calls ? this.calls.values() : []) clearTimeout(call.timer);
    this.tenants = new Map();
    this.users = new Map();
    this.devices = new Map();
    this.accessTokens = new Map();
    this.refreshTokens = new Map();
    this.conversations = new Map();
    this.files = new Map();
    this.tasks = new Map();
    this.activity = new Map(); // userId -> rows, newest last
    this.calls = new Map();
    this.callHistory = new Map(); // userId -> entries, newest last
    this.invites = new Map();
    this.resetCodes = new Map(); // tenant|email -> {code, at}
    this.resetTickets = new Map();
    this.removals = []; // {n, userId, convId}
    this.reports = [];
  }

  // ---------- seeding ----------

  addTenant({ slug, name, host, suspended = false, policies = {}, kvkk } = {}) {
    if (!slug) throw new Error('tenant needs a slug');
    const t = {
      slug,
      name: name || slug,
      host: (host || `${slug}.${this.tenantDomain}`).toLowerCase(),
      suspended,
      policies: { ...DEFAULT_POLICIES, ...policies },
      kvkk: (kvkk || DEFAULT_KVKK).map((d) => ({ ...d })),
      rtcConfigured: true,
    };
    this.tenants.set(slug, t);
    return t;
  }

  tenantByHost(hostname) {
    const h = lower(hostname);
    for (const t of this.tenants.values()) if (t.host === h || t.host.split(':')[0] === h) return t;
    return null;
  }

  addUser(tenantSlug, u) {
    const tenant = this.tenants.get(tenantSlug);
    if (!tenant) throw new Error(`no tenant ${tenantSlug}`);
    const userId = u.userId || u.id || `u_${randomUUID()}`;
    const user = {
      userId,
      tenant: tenantSlug,
      email: lower(u.email),
      password: u.password ?? 'Parola123!',
      name: u.name || u.email,
      title: u.title ?? '',
      department: u.department ?? '',
      location: u.location ?? '',
      extension: u.extension ?? null,
      statusMessage: u.statusMessage ?? '',
      statusMessageUntil: null,
      avatarFileId: u.avatarFileId ?? null,
      pstnEnabled: u.pstnEnabled ?? false,
      pstnClientReady: u.pstnClientReady ?? false,
      mustChangePassword: u.mustChangePassword ?? false,
      disabled: u.disabled ?? false,
      bot: u.bot ?? false,
      settings: { ...DEFAULT_SETTINGS, ...(u.settings || {}) },
      kvkkAccepted: { ...(u.kvkkAccepted || { aydinlatma: 1, kullanim_kosullari: 1 }) },
      lastSeen: null,
      createdAt: Date.now(),
    };
    this.users.set(userId, user);
    return user;
  }

  addConversation({ id, tenant, type = 'group', name, memberIds, admins, createdBy, createdAt, historyFromSeq = {} }) {
    const convId = id || `c_${randomUUID()}`;
    const at = createdAt ?? Date.now();
    const conv = {
      id: convId,
      tenant,
      type,
      name: type === 'group' ? name || 'Grup' : null,
      avatarFileId: null,
      members: new Map(),
      messages: [],
      byClientId: new Map(),
      lastSeq: 0,
      updateSeq: 0,
      createdAt: at,
      lastActivityAt: at,
    };
    const adminSet = new Set(admins || (createdBy ? [createdBy] : memberIds.slice(0, 1)));
    for (const uid of memberIds) {
      if (!this.users.has(uid)) throw new Error(`no user ${uid}`);
      conv.members.set(uid, this.newMember(uid, type === 'group' && adminSet.has(uid) ? 'admin' : 'member', at, historyFromSeq[uid] ?? 1));
    }
    this.conversations.set(convId, conv);
    return conv;
  }

  newMember(userId, role, at, historyFromSeq) {
    return {
      userId,
      role,
      joinedAt: at,
      historyFromSeq,
      lastReadSeq: historyFromSeq - 1,
      lastDeliveredSeq: historyFromSeq - 1,
      readMarks: [],
      deliveredMarks: [],
      pinned: false,
      favorite: false,
      muted: false,
      mutedUntil: null,
      archived: false,
      markedUnread: false,
      hidden: false,
    };
  }

  addInvite({ token: t, tenant, email, name, expiresAt, used = false }) {
    const inv = { token: t || token('inv'), tenant, email: lower(email), name, expiresAt: expiresAt ?? Date.now() + 7 * DAY, used };
    this.invites.set(inv.token, inv);
    return inv;
  }

  // ---------- users, tokens, devices ----------

  userView(user) {
    this.expireStatusMessage(user);
    return {
      userId: user.userId,
      name: user.name,
      email: user.email,
      title: user.title,
      department: user.department,
      location: user.location,
      extension: user.extension,
      statusMessage: user.statusMessage,
      avatarUrl: this.avatarUrl(user.avatarFileId),
      avatarFileId: user.avatarFileId,
      pstnEnabled: user.pstnEnabled,
      pstnClientReady: user.pstnClientReady,
      mustChangePassword: user.mustChangePassword,
    };
  }

  avatarUrl(fileId) {
    if (!fileId || !this.store) return null;
    const f = this.files.get(fileId);
    if (!f || !f.complete) return null;
    return this.store.presign('GET', f.objectKey, { ttlSec: 7 * 24 * 3600, contentType: f.mime });
  }

  expireStatusMessage(user) {
    if (user.statusMessageUntil && user.statusMessageUntil <= Date.now()) {
      user.statusMessage = '';
      user.statusMessageUntil = null;
    }
  }

  tenantView(t) {
    return { slug: t.slug, name: t.name, policies: { ...t.policies } };
  }

  kvkkState(user) {
    const t = this.tenants.get(user.tenant);
    const aydinlatma = t.kvkk.find((d) => d.kind === 'aydinlatma');
    return {
      currentVersion: aydinlatma ? aydinlatma.version : 0,
      acceptedVersion: user.kvkkAccepted.aydinlatma ?? 0,
      texts: t.kvkk.map((d) => ({
        kind: d.kind,
        requirement: d.requirement,
        currentVersion: d.version,
        accepted: (user.kvkkAccepted[d.kind] ?? 0) >= d.version,
      })),
    };
  }

  profile(user) {
    const t = this.tenants.get(user.tenant);
    return { user: this.userView(user), tenant: this.tenantView(t), settings: this.settingsView(user), kvkk: this.kvkkState(user) };
  }

  settingsView(user) {
    return { ...user.settings, pstnEnabled: user.pstnEnabled };
  }

  ensureDevice(user, device = {}) {
    let d = device.id ? this.devices.get(device.id) : null;
    if (!d || d.userId !== user.userId || d.revoked) {
      d = { id: `d_${randomUUID()}`, userId: user.userId, createdAt: Date.now() };
      this.devices.set(d.id, d);
    }
    d.revoked = false;
    d.platform = device.platform || d.platform || 'windows';
    d.deviceName = device.deviceName || d.deviceName || 'Varnela Desktop';
    d.appVersion = device.appVersion || d.appVersion || '1.5.0';
    d.locale = device.locale || d.locale || 'tr';
    d.lastSeenAt = Date.now();
    return d;
  }

  issueTokens(user, device) {
    const access = token('at');
    const refresh = token('rt');
    const now = Date.now();
    this.accessTokens.set(access, { token: access, userId: user.userId, deviceId: device.id, expiresAt: now + this.accessTtlSec * 1000, revoked: false });
    this.refreshTokens.set(refresh, { token: refresh, userId: user.userId, deviceId: device.id, used: false, revoked: false });
    return { deviceId: device.id, refreshToken: refresh, accessToken: access, accessExpiresIn: this.accessTtlSec };
  }

  // Checks a bearer token; the REST layer and the realtime handshake use the same rules.
  authenticate(tenant, bearer) {
    const rec = bearer ? this.accessTokens.get(bearer) : null;
    if (!rec || rec.revoked) throw new HttpError(401, 'UNAUTHORIZED', 'Oturum geçersiz');
    const user = this.users.get(rec.userId);
    if (!user || user.tenant !== tenant.slug) throw new HttpError(401, 'UNAUTHORIZED', 'Oturum geçersiz');
    if (rec.expiresAt <= Date.now()) throw new HttpError(401, 'TOKEN_EXPIRED', 'Oturumun süresi doldu');
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'Çalışma alanı askıya alındı');
    if (user.disabled) throw new HttpError(401, 'ACCOUNT_DISABLED', 'Hesap devre dışı');
    const device = this.devices.get(rec.deviceId);
    if (device) device.lastSeenAt = Date.now();
    return { user, device, token: rec };
  }

  login(tenant, { email, password, device } = {}) {
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'Çalışma alanı askıya alındı');
    if (typeof email !== 'string' || typeof password !== 'string') throw badRequest('E-posta ve parola gerekli');
    const user = this.findUserByEmail(tenant.slug, email);
    if (!user || user.password !== password || user.bot) throw new HttpError(401, 'INVALID_CREDENTIALS', 'E-posta veya parola hatalı');
    if (user.disabled) throw new HttpError(403, 'ACCOUNT_DISABLED', 'Hesap devre dışı');
    const d = this.ensureDevice(user, device || {});
    return { ...this.profile(user), tokens: this.issueTokens(user, d) };
  }

  findUserByEmail(slug, email) {
    const e = lower(email).trim();
    for (const u of this.users.values()) if (u.tenant === slug && u.email === e) return u;
    return null;
  }

  // Refresh rotates the refresh token: the presented one is spent, a fresh pair is issued.
  // A spent token is refused; the pair issued from it stays valid (two windows of one
  // installation may race with the same token, and the loser adopts the winner's session).
  refresh(tenant, { refreshToken } = {}) {
    const rec = typeof refreshToken === 'string' ? this.refreshTokens.get(refreshToken) : null;
    if (!rec) throw new HttpError(401, 'INVALID_REFRESH_TOKEN', 'Oturum yenilenemedi');
    const user = this.users.get(rec.userId);
    if (!user || user.tenant !== tenant.slug) throw new HttpError(401, 'INVALID_REFRESH_TOKEN', 'Oturum yenilenemedi');
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'Çalışma alanı askıya alındı');
    if (user.disabled) throw new HttpError(401, 'ACCOUNT_DISABLED', 'Hesap devre dışı');
    if (rec.revoked) throw new HttpError(401, 'SESSION_REVOKED', 'Oturum sonlandırıldı');
    if (rec.used) throw new HttpError(401, 'REFRESH_TOKEN_REUSED', 'Bu yenileme anahtarı zaten kullanıldı');
    const device = this.devices.get(rec.deviceId);
    if (!device || device.revoked) throw new HttpError(401, 'SESSION_REVOKED', 'Oturum sonlandırıldı');
    rec.used = true;
    device.lastSeenAt = Date.now();
    return this.issueTokens(user, device);
  }

  revokeDevice(deviceId) {
    const d = this.devices.get(deviceId);
    if (!d) return;
    d.revoked = true;
    for (const r of this.refreshTokens.values()) if (r.deviceId === deviceId) r.revoked = true;
    for (const a of this.accessTokens.values()) if (a.deviceId === deviceId) a.revoked = true;
  }

  expireAccessTokens(filter = {}) {
    let n = 0;
    for (const a of this.accessTokens.values()) {
      if (filter.token && a.token !== filter.token) continue;
      if (filter.userId && a.userId !== filter.userId) continue;
      if (filter.deviceId && a.deviceId !== filter.deviceId) continue;
      a.expiresAt = Math.min(a.expiresAt, Date.now() - 1);
      n++;
    }
    return n;
  }

  tokenTtl(tokenRec) {
    return Math.max(0, Math.floor((tokenRec.expiresAt - Date.now()) / 1000));
  }

  // ---------- password reset and invitations ----------

  resetRequest(tenant, { email } = {}) {
    if (tenant.policies.passwordResetMode === 'admin') {
      throw new HttpError(403, 'RESET_ADMIN_MODE', 'Parola sıfırlama yalnızca yönetici tarafından yapılır');
    }
    const user = this.findUserByEmail(tenant.slug, email);
    // The answer never tells whether the address exists.
    if (user) {
      const code = String(Math.floor(100000 + Math.random() * 900000));
      this.resetCodes.set(`${tenant.slug}|${user.email}`, { code, at: Date.now(), tries: 0 });
    }
  }

  resetVerify(tenant, { email, code } = {}) {
    const key = `${tenant.slug}|${lower(email).trim()}`;
    const rec = this.resetCodes.get(key);
    if (!rec || rec.at < Date.now() - 15 * 60 * 1000) throw new HttpError(400, 'RESET_CODE_INVALID', 'Kod geçersiz veya süresi dolmuş');
    if (String(code) !== rec.code) {
      rec.tries += 1;
      if (rec.tries >= 5) this.resetCodes.delete(key);
      throw new HttpError(400, 'RESET_CODE_INVALID', 'Kod geçersiz veya süresi dolmuş');
    }
    this.resetCodes.delete(key);
    const ticket = token('rst');
    this.resetTickets.set(ticket, { tenant: tenant.slug, email: rec && lower(email).trim(), expiresAt: Date.now() + 15 * 60 * 1000 });
    return { resetTicket: ticket };
  }

  resetComplete(tenant, { resetTicket, newPassword } = {}) {
    const t = this.resetTickets.get(resetTicket);
    if (!t || t.tenant !== tenant.slug || t.expiresAt < Date.now()) throw new HttpError(400, 'RESET_TICKET_INVALID', 'Sıfırlama oturumu geçersiz');
    this.checkPasswordPolicy(newPassword);
    const user = this.findUserByEmail(tenant.slug, t.email);
    this.resetTickets.delete(resetTicket);
    if (user) {
      user.password = newPassword;
      user.mustChangePassword = false;
    }
  }

  checkPasswordPolicy(pw) {
    if (typeof pw !== 'string' || pw.length < 8 || !/[A-Za-zÇĞİÖŞÜçğıöşü]/.test(pw) || !/\d/.test(pw)) {
      throw new HttpError(400, 'PASSWORD_POLICY', 'Parola en az 8 karakter olmalı, harf ve rakam içermeli');
    }
  }

  inviteFor(tenant, tokenText) {
    const inv = this.invites.get(tokenText);
    if (!inv || inv.tenant !== tenant.slug) throw new HttpError(404, 'INVITE_NOT_FOUND', 'Davet bulunamadı');
    if (inv.used) throw new HttpError(410, 'INVITE_USED', 'Bu davet zaten kullanıldı');
    if (inv.expiresAt <= Date.now()) throw new HttpError(410, 'INVITE_EXPIRED', 'Davetin süresi doldu');
    return inv;
  }

  invitePreview(tenant, tokenText) {
    const inv = this.inviteFor(tenant, tokenText);
    return { tenantName: tenant.name, invitee: { name: inv.name, email: inv.email } };
  }

  inviteComplete(tenant, tokenText, { password, kvkkVersion, consents = [], device } = {}) {
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'Çalışma alanı askıya alındı');
    const inv = this.inviteFor(tenant, tokenText);
    this.checkPasswordPolicy(password);
    const aydinlatma = tenant.kvkk.find((d) => d.kind === 'aydinlatma');
    if (aydinlatma && Number(kvkkVersion) !== aydinlatma.version) {
      throw new HttpError(409, 'KVKK_VERSION_STALE', 'Aydınlatma metni güncellendi', { details: { currentVersion: aydinlatma.version } });
    }
    const accepted = { aydinlatma: aydinlatma ? aydinlatma.version : 0 };
    for (const c of Array.isArray(consents) ? consents : []) {
      const doc = tenant.kvkk.find((d) => d.kind === c.kind);
      if (doc && Number(c.version) === doc.version) accepted[c.kind] = doc.version;
    }
    const user = this.findUserByEmail(tenant.slug, inv.email) ||
      this.addUser(tenant.slug, { email: inv.email, name: inv.name, password });
    user.password = password;
    user.kvkkAccepted = { ...user.kvkkAccepted, ...accepted };
    inv.used = true;
    this.hub.toTenant(tenant.slug, 'sys:directory_changed');
    const d = this.ensureDevice(user, device || {});
    return { ...this.profile(user), tokens: this.issueTokens(user, d) };
  }

  kvkkAccept(user, { version, kind = 'aydinlatma' } = {}) {
    const t = this.tenants.get(user.tenant);
    const doc = t.kvkk.find((d) => d.kind === kind);
    if (!doc) throw badRequest('Bilinmeyen metin türü');
    if (Number(version) !== doc.version) throw new HttpError(409, 'KVKK_VERSION_STALE', 'Metin güncellendi');
    user.kvkkAccepted[kind] = doc.version;
  }

  // ---------- profile ----------

  patchStatusMessage(user, body) {
    const t = this.tenants.get(user.tenant);
    if (!t.policies.statusMessageEditable) throw forbidden('FORBIDDEN', 'Durum mesajı değiştirilemez');
    const text = body.statusMessage ?? '';
    if (typeof text !== 'string' || [...text].length > 60) throw badRequest('Durum mesajı en fazla 60 karakter olabilir');
    const now = new Date();
    let until = null;
    if (body.clearAfter === '1h') until = now.getTime() + 3600 * 1000;
    else if (body.clearAfter === 'today') until = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
    else if (body.clearAfter === 'week') until = now.getTime() + 7 * DAY;
    else if (body.clearAfter !== undefined && body.clearAfter !== null) throw badRequest('clearAfter geçersiz');
    user.statusMessage = text;
    user.statusMessageUntil = text ? until : null;
    this.hub.presenceChanged(user.userId);
  }

  patchStatus(user, { status } = {}) {
    if (!['available', 'busy', 'dnd'].includes(status)) throw badRequest('Durum geçersiz');
    user.settings.presenceStatus = status;
    this.hub.presenceChanged(user.userId);
    this.hub.toUser(user.userId, 'settings:sync', this.settingsView(user));
  }

  putSettings(user, body = {}) {
    for (const k of ['readReceipts', 'showOnline', 'notifSound', 'showMessagePreview', 'suppressMobilePushWhenActive']) {
      if (body[k] === undefined) continue;
      if (typeof body[k] !== 'boolean') throw badRequest(`${k} mantıksal değer olmalı`);
      user.settings[k] = body[k];
    }
    if (body.showOnline !== undefined) this.hub.presenceChanged(user.userId);
    this.hub.toUser(user.userId, 'settings:sync', this.settingsView(user));
  }

  presenceOf(userId) {
    const u = this.users.get(userId);
    if (!u) return { userId, online: false };
    this.expireStatusMessage(u);
    const online = u.settings.showOnline && (u.bot || this.hub.isOnline(userId));
    const p = { userId, online, status: u.settings.presenceStatus, statusMessage: u.statusMessage };
    if (!online && u.lastSeen && u.settings.showOnline) p.lastSeen = iso(u.lastSeen);
    return p;
  }

  directory(user, { q, cursor, limit }) {
    const needle = lower(q).trim();
    const people = [...this.users.values()]
      .filter((u) => u.tenant === user.tenant && !u.disabled)
      .filter((u) => !needle || [u.name, u.email, u.title, u.department].some((f) => lower(f).includes(needle)))
      .sort((a, b) => a.name.localeCompare(b.name, 'tr'));
    return page(people, { cursor, limit: clampLimit(limit, 200, 500) }, (u) => {
      const v = this.userView(u);
      return {
        userId: v.userId, name: v.name, title: v.title, email: v.email, extension: v.extension, department: v.department,
        location: v.location, statusMessage: v.statusMessage, avatarUrl: v.avatarUrl, pstnEnabled: v.pstnEnabled, pstnClientReady: v.pstnClientReady,
      };
    });
  }

  userById(viewer, id) {
    const u = this.users.get(id);
    if (!u || u.tenant !== viewer.tenant) throw notFound('USER_NOT_FOUND', 'Kullanıcı bulunamadı');
    return { ...this.userView(u), presence: this.presenceOf(u.userId) };
  }

  myDevices(user, currentDeviceId) {
    const items = [...this.devices.values()]
      .filter((d) => d.userId === user.userId && !d.revoked)
      .sort((a, b) => b.lastSeenAt - a.lastSeenAt)
      .map((d) => ({
        id: d.id, deviceName: d.deviceName, platform: d.platform, appVersion: d.appVersion,
        isConnected: this.hub.deviceConnected(d.id), current: d.id === currentDeviceId, lastSeenAt: iso(d.lastSeenAt),
      }));
    return { items };
  }

  revokeMyDevice(user, deviceId) {
    const d = this.devices.get(deviceId);
    if (!d || d.userId !== user.userId || d.revoked) throw notFound('DEVICE_NOT_FOUND', 'Cihaz bulunamadı');
    this.revokeDevice(deviceId);
    this.hub.closeDevice(deviceId, 'sys:session_revoked', { did: deviceId });
  }

  // ---------- conversations ----------

  conv(user, id) {
    const c = this.conversations.get(id);
    if (!c || c.tenant !== user.tenant) throw notFound('CONVERSATION_NOT_FOUND', 'Sohbet bulunamadı');
    const m = c.members.get(user.userId);
    if (!m) throw forbidden('NOT_MEMBER', 'Bu sohbetin üyesi değilsiniz');
    return { c, m };
  }

  memberView(c, m) {
    const u = this.users.get(m.userId);
    return { userId: u.userId, name: u.name, title: u.title, avatarUrl: this.avatarUrl(u.avatarFileId), role: m.role, joinedAt: iso(m.joinedAt) };
  }

  isMuted(m) {
    if (m.mutedUntil && Date.parse(m.mutedUntil) <= Date.now()) {
      m.muted = false;
      m.mutedUntil = null;
    }
    return m.muted;
  }

  conversationView(c, viewerId, withMembers = false) {
    const m = c.members.get(viewerId);
    const others = [...c.members.values()].filter((x) => x.userId !== viewerId);
    const visible = c.messages.filter((x) => x.seq >= m.historyFromSeq);
    const last = visible[visible.length - 1];
    const unread = visible.filter((x) => x.seq > m.lastReadSeq && x.senderId !== viewerId && x.type !== 'system' && !x.deletedAt);
    const mins = this.groupMins(c, viewerId);
    const view = {
      id: c.id,
      type: c.type,
      pinned: m.pinned,
      muted: this.isMuted(m),
      mutedUntil: m.mutedUntil,
      archived: m.archived,
      favorite: m.favorite,
      markedUnread: m.markedUnread,
      unreadCount: unread.length,
      unreadMention: unread.some((x) => (x.mentions || []).some((mm) => mm.userId === viewerId)),
      lastMessage: last ? this.lastMessageView(last) : null,
      lastActivityAt: iso(c.lastActivityAt),
      lastSeq: c.lastSeq,
      lastUpdateSeq: c.updateSeq,
      myLastReadSeq: m.lastReadSeq,
      minDeliveredSeq: mins.minDeliveredSeq,
      minReadSeq: mins.minReadSeq,
    };
    // Only a member added with withheld history has a first visible seq.
    if (m.historyFromSeq > 1) view.historyFromSeq = m.historyFromSeq;
    if (c.type === 'direct') {
      const peer = this.users.get((others[0] || m).userId);
      view.peer = { userId: peer.userId, name: peer.name, title: peer.title, avatarUrl: this.avatarUrl(peer.avatarFileId) };
      view.avatarUrl = null;
    } else {
      view.group = { name: c.name, memberCount: c.members.size, myRole: m.role, avatarUrl: this.avatarUrl(c.avatarFileId) };
      view.avatarUrl = view.group.avatarUrl;
    }
    if (withMembers) view.members = [...c.members.values()].map((x) => this.memberView(c, x));
    return view;
  }

  lastMessageView(msg) {
    const sender = this.users.get(msg.senderId);
    return { senderId: msg.senderId, senderName: sender ? sender.name : '', type: msg.type, preview: this.preview(msg) };
  }

  preview(msg) {
    if (msg.deletedAt) return '';
    if (msg.type === 'system') return JSON.stringify(msg.system);
    if (msg.fileId) {
      const f = this.files.get(msg.fileId);
      if (f && f.voice) {
        const s = Math.round((f.durationMs || 0) / 1000);
        return `🎤 ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
      }
      if (msg.type === 'image') return msg.text || (f ? f.name : '');
      return f ? f.name : '';
    }
    return [...(msg.text || '')].slice(0, 120).join('');
  }

  listConversations(user, { cursor, limit }) {
    const mine = [...this.conversations.values()]
      .filter((c) => c.tenant === user.tenant && c.members.has(user.userId) && !c.members.get(user.userId).hidden)
      .sort((a, b) => b.lastActivityAt - a.lastActivityAt || a.id.localeCompare(b.id));
    return page(mine, { cursor, limit: clampLimit(limit, 100, 500) }, (c) => this.conversationView(c, user.userId));
  }

  sync(user, { since }) {
    const from = since === undefined || since === '' ? 1 : Number(since);
    if (!Number.isInteger(from) || from < 0) throw badRequest('since geçersiz');
    const removed = [...new Set(this.removals.filter((r) => r.n >= from && r.userId === user.userId).map((r) => r.convId))]
      .filter((id) => {
        const c = this.conversations.get(id);
        return !c || !c.members.has(user.userId) || c.members.get(user.userId).hidden;
      });
    return { removedConversationIds: removed, syncCursor: this.removals.length + 1 };
  }

  noteRemoval(userId, convId) {
    this.removals.push({ n: this.removals.length + 1, userId, convId });
  }

  createConversation(user, body = {}) {
    if (body.type === 'direct') {
      const peer = this.users.get(body.peerUserId);
      if (body.peerUserId === user.userId) throw new HttpError(400, 'SELF_DM', 'Kendinizle sohbet başlatamazsınız');
      if (!peer || peer.tenant !== user.tenant || peer.disabled) throw notFound('USER_NOT_FOUND', 'Kullanıcı bulunamadı');
      let c = [...this.conversations.values()].find(
        (x) => x.type === 'direct' && x.tenant === user.tenant && x.members.has(user.userId) && x.members.has(peer.userId),
      );
      if (!c) {
        c = this.addConversation({ tenant: user.tenant, type: 'direct', memberIds: [user.userId, peer.userId] });
        this.hub.toUser(peer.userId, 'sync:hint', { reason: 'conversation_added', convId: c.id });
      }
      c.members.get(user.userId).hidden = false;
      return this.conversationView(c, user.userId, true);
    }
    if (body.type === 'group') {
      const name = typeof body.name === 'string' ? body.name.trim() : '';
      if (!name || [...name].length > 100) throw badRequest('Grup adı gerekli (en fazla 100 karakter)');
      const ids = [...new Set([user.userId, ...(Array.isArray(body.memberIds) ? body.memberIds : [])])];
      for (const id of ids) {
        const u = this.users.get(id);
        if (!u || u.tenant !== user.tenant) throw notFound('USER_NOT_FOUND', 'Kullanıcı bulunamadı');
      }
      const c = this.addConversation({ tenant: user.tenant, type: 'group', name, memberIds: ids, createdBy: user.userId });
      this.postSystem(c, user, 'group_created', { actorName: user.name, actorUserId: user.userId, name });
      for (const id of ids) if (id !== user.userId) this.hub.toUser(id, 'sync:hint', { reason: 'conversation_added', convId: c.id });
      return this.conversationView(c, user.userId, true);
    }
    throw badRequest('type "direct" ya da "group" olmalı');
  }

  getConversation(user, id) {
    const { c, m } = this.conv(user, id);
    if (m.hidden) throw notFound('CONVERSATION_NOT_FOUND', 'Sohbet bulunamadı');
    return this.conversationView(c, user.userId, true);
  }

  patchConversation(user, id, patch = {}) {
    const { c, m } = this.conv(user, id);
    const keys = Object.keys(patch);
    if (!keys.length) throw badRequest('Değişiklik yok');
    for (const k of keys) {
      const v = patch[k];
      if (['pinned', 'favorite', 'archived', 'markedUnread'].includes(k)) {
        if (typeof v !== 'boolean') throw badRequest(`${k} mantıksal değer olmalı`);
        m[k] = v;
      } else if (k === 'muted') {
        if (typeof v !== 'boolean') throw badRequest('muted mantıksal değer olmalı');
        m.muted = v;
        if (!v) m.mutedUntil = null;
      } else if (k === 'mutedUntil') {
        if (v === null) m.mutedUntil = null;
        else if (typeof v === 'string' && !Number.isNaN(Date.parse(v))) {
          m.mutedUntil = new Date(v).toISOString();
          m.muted = true;
        } else throw badRequest('mutedUntil geçersiz');
      } else if (k === 'name') {
        if (c.type !== 'group') throw badRequest('Yalnızca gruplar yeniden adlandırılabilir');
        const name = typeof v === 'string' ? v.trim() : '';
        if (!name || [...name].length > 100) throw badRequest('Grup adı gerekli (en fazla 100 karakter)');
        if (m.role !== 'admin') throw forbidden('NOT_ADMIN', 'Yalnızca yöneticiler grup adını değiştirebilir');
        if (name !== c.name) {
          c.name = name;
          this.postSystem(c, user, 'group_renamed', { actorName: user.name, actorUserId: user.userId, name });
        }
      } else throw badRequest(`Bilinmeyen alan: ${k}`);
    }
    this.hub.toUser(user.userId, 'conv:meta', { convId: c.id, pinned: m.pinned, muted: this.isMuted(m), favorite: m.favorite });
    // The whole record: it carries the flags and, for a group, `group.name`.
    return this.conversationView(c, user.userId);
  }

  deleteConversation(user, id) {
    const { c, m } = this.conv(user, id);
    m.hidden = true;
    m.lastReadSeq = c.lastSeq;
    this.noteRemoval(user.userId, c.id);
    // Tells the user's other devices to hide it too.
    this.hub.toUser(user.userId, 'conv:meta', { convId: c.id, deletedSeq: Math.max(1, c.lastSeq), pinned: m.pinned, muted: this.isMuted(m), favorite: m.favorite });
  }

  // ---------- messages ----------

  fileRecord(fileId) {
    const f = this.files.get(fileId);
    if (!f) return null;
    const r = { fileId: f.fileId, name: f.name, sizeBytes: f.sizeBytes, mime: f.mime, width: f.width ?? null, height: f.height ?? null, voice: !!f.voice };
    if (f.voice) {
      r.durationMs = f.durationMs ?? 0;
      r.waveform = f.waveform ?? [];
    }
    return r;
  }

  reactionSummary(msg, viewerId) {
    if (!msg.reactions.size) return null;
    return [...msg.reactions.entries()].filter(([, set]) => set.size).map(([emoji, set]) => ({ emoji, count: set.size, mine: set.has(viewerId) }));
  }

  replyView(c, msg, viewerId) {
    if (!msg.replyTo) return null;
    const q = c.messages.find((x) => x.id === msg.replyTo);
    if (!q) return { messageId: msg.replyTo, senderName: '', preview: '', hidden: true };
    const m = c.members.get(viewerId);
    const hidden = !!q.deletedAt || (m && q.seq < m.historyFromSeq);
    const sender = this.users.get(q.senderId);
    return { messageId: q.id, senderName: sender ? sender.name : '', preview: hidden ? '' : this.preview(q), hidden };
  }

  forwardedFrom(msg) {
    if (!msg.forwardedFromSender) return null;
    return { senderName: msg.forwardedFromSender };
  }

  // The REST record of a message.
  wireMessage(c, msg, viewerId) {
    const sender = this.users.get(msg.senderId);
    return {
      id: msg.id,
      conversationId: c.id,
      seq: msg.seq,
      senderId: msg.senderId,
      senderName: sender ? sender.name : '',
      type: msg.type,
      text: msg.deletedAt ? null : msg.text ?? null,
      replyTo: this.replyView(c, msg, viewerId),
      file: msg.deletedAt || !msg.fileId ? null : this.fileRecord(msg.fileId),
      sentAt: iso(msg.sentAt),
      clientMessageId: msg.clientMessageId ?? null,
      editedAt: msg.editedAt ? iso(msg.editedAt) : null,
      deletedAt: msg.deletedAt ? iso(msg.deletedAt) : null,
      forwardOf: msg.forwardOf ?? null,
      forwardedFrom: this.forwardedFrom(msg),
      reactions: this.reactionSummary(msg, viewerId),
      system: msg.system ?? null,
      mentions: msg.deletedAt ? null : msg.mentions ?? null,
      updateSeq: msg.updateSeq,
    };
  }

  // The realtime record of a message (payload of msg:new and msg:update).
  coreMessage(c, msg, viewerId) {
    const w = this.wireMessage(c, msg, viewerId);
    const out = { id: w.id, convId: c.id, seq: w.seq, senderId: w.senderId, type: w.type, body: w.text ?? '', createdAt: w.sentAt };
    if (w.replyTo) out.replyTo = w.replyTo.messageId;
    if (w.file) out.fileRef = w.file.fileId;
    if (w.clientMessageId) out.clientMessageId = w.clientMessageId;
    if (w.editedAt) out.editedAt = w.editedAt;
    if (w.deletedAt) out.deletedAt = w.deletedAt;
    if (w.forwardOf) out.forwardOf = w.forwardOf;
    if (w.reactions) out.reactions = w.reactions;
    out.extraData = { senderName: w.senderName };
    if (w.file) out.extraData.file = w.file;
    if (w.system) out.extraData.system = w.system;
    if (w.replyTo) out.extraData.replyPreview = w.replyTo;
    if (w.mentions) out.extraData.mentions = w.mentions;
    if (w.forwardedFrom) out.extraData.forwardedFrom = w.forwardedFrom;
    return out;
  }

  messages(user, id, { afterSeq, beforeSeq, limit }) {
    const { c, m } = this.conv(user, id);
    const n = clampLimit(limit, 50, 200);
    const num = (v, name) => {
      if (v === undefined || v === '') return undefined;
      const x = Number(v);
      if (!Number.isInteger(x) || x < 0) throw badRequest(`${name} geçersiz`);
      return x;
    };
    const after = num(afterSeq, 'afterSeq');
    const before = num(beforeSeq, 'beforeSeq');
    let list = c.messages.filter((x) => x.seq >= m.historyFromSeq);
    if (before !== undefined) list = list.filter((x) => x.seq < before);
    let items;
    let hasMore;
    if (after !== undefined) {
      list = list.filter((x) => x.seq > after);
      items = list.slice(0, n);
      hasMore = list.length > n;
    } else {
      items = list.slice(Math.max(0, list.length - n));
      hasMore = list.length > n;
    }
    return { items: items.map((x) => this.wireMessage(c, x, user.userId)), hasMore };
  }

  changes(user, id, { afterUpdateSeq, limit }) {
    const { c, m } = this.conv(user, id);
    const n = clampLimit(limit, 200, 500);
    const after = afterUpdateSeq === undefined || afterUpdateSeq === '' ? 0 : Number(afterUpdateSeq);
    if (!Number.isInteger(after) || after < 0) throw badRequest('afterUpdateSeq geçersiz');
    const changed = c.messages.filter((x) => x.updateSeq > after && x.seq >= m.historyFromSeq).sort((a, b) => a.updateSeq - b.updateSeq);
    const items = changed.slice(0, n);
    const lastUpdateSeq = changed.length > n ? items[items.length - 1].updateSeq : c.updateSeq;
    return { items: items.map((x) => this.wireMessage(c, x, user.userId)), lastUpdateSeq };
  }

  findMessage(c, messageId) {
    const msg = c.messages.find((x) => x.id === messageId);
    if (!msg) throw notFound('MESSAGE_NOT_FOUND', 'Mesaj bulunamadı');
    return msg;
  }

  receipts(user, id, messageId) {
    const { c } = this.conv(user, id);
    const msg = this.findMessage(c, messageId);
    const readBy = [];
    const deliveredTo = [];
    for (const mm of c.members.values()) {
      if (mm.userId === msg.senderId) continue;
      const u = this.users.get(mm.userId);
      const readMark = mm.readMarks.find((k) => k.upTo >= msg.seq);
      const delMark = mm.deliveredMarks.find((k) => k.upTo >= msg.seq) || readMark;
      if (readMark && u.settings.readReceipts) readBy.push({ userId: u.userId, name: u.name, at: iso(readMark.at) });
      if (delMark) deliveredTo.push({ userId: u.userId, name: u.name, at: iso(delMark.at) });
    }
    return { readBy, deliveredTo };
  }

  reactionsOf(user, id, messageId) {
    const { c } = this.conv(user, id);
    const msg = this.findMessage(c, messageId);
    const items = [];
    for (const [emoji, set] of msg.reactions) for (const uid of set) items.push({ emoji, userId: uid, name: this.users.get(uid)?.name ?? '' });
    return { items };
  }

  // Appends a message and sends it to every socket of every member. The sending socket gets it
  // too: the client matches that echo to its pending row and its ordering sees every seq.
  appendMessage(c, sender, fields) {
    const now = Date.now();
    const msg = {
      id: `m_${randomUUID()}`,
      seq: ++c.lastSeq,
      senderId: sender.userId,
      type: fields.type || 'text',
      text: fields.text ?? null,
      replyTo: fields.replyTo || null,
      fileId: fields.fileId || null,
      sentAt: fields.sentAt ?? now,
      clientMessageId: fields.clientMessageId || null,
      editedAt: null,
      deletedAt: null,
      forwardOf: fields.forwardOf || null,
      forwardedFromSender: fields.forwardedFromSender || null,
      reactions: new Map(),
      system: fields.system || null,
      mentions: fields.mentions && fields.mentions.length ? fields.mentions : null,
      updateSeq: 0,
    };
    c.messages.push(msg);
    if (msg.clientMessageId) c.byClientId.set(`${sender.userId}|${msg.clientMessageId}`, msg);
    c.lastActivityAt = Math.max(c.lastActivityAt, msg.sentAt);
    const sm = c.members.get(sender.userId);
    if (sm && msg.type !== 'system') this.markPosition(c, sm, 'read', msg.seq, false);
    if (msg.fileId) {
      const f = this.files.get(msg.fileId);
      if (f) {
        f.messageId = msg.id;
        f.conversationId = c.id;
        f.sentAt = msg.sentAt;
      }
    }
    for (const mm of c.members.values()) {
      if (mm.hidden && mm.userId !== sender.userId) {
        mm.hidden = false;
        this.hub.toUser(mm.userId, 'sync:hint', { reason: 'conversation_added', convId: c.id });
      } else if (mm.userId === sender.userId) mm.hidden = false;
      this.hub.toUser(mm.userId, 'msg:new', (viewer) => this.coreMessage(c, msg, viewer), { seq: msg.seq, convId: c.id });
    }
    for (const men of msg.mentions || []) {
      if (men.userId !== sender.userId && c.members.has(men.userId)) {
        this.addActivity(men.userId, { verb: 'mention', actorIds: [sender.userId], convId: c.id, messageId: msg.id, messageSeq: msg.seq, eventAt: msg.sentAt });
      }
    }
    if (this.onMessage && msg.type !== 'system') setImmediate(() => this.onMessage(c, msg));
    return msg;
  }

  postSystem(c, actor, kind, params) {
    return this.appendMessage(c, actor, { type: 'system', system: { kind, params } });
  }

  sendMessage(user, payload = {}) {
    const { convId, clientMessageId, type = 'text', body, replyTo, fileRef, forwardOf, mentions } = payload;
    const c = this.conversations.get(convId);
    if (!c || c.tenant !== user.tenant) throw new AckError('CONVERSATION_NOT_FOUND');
    if (!c.members.has(user.userId)) throw new AckError('NOT_MEMBER');
    if (typeof clientMessageId !== 'string' || !clientMessageId) throw new AckError('VALIDATION_FAILED');
    const dup = c.byClientId.get(`${user.userId}|${clientMessageId}`);
    if (dup) return { message: { id: dup.id, seq: dup.seq, createdAt: iso(dup.sentAt) }, status: 'duplicate' };
    if (!['text', 'file'].includes(type)) throw new AckError('VALIDATION_FAILED');
    const text = typeof body === 'string' ? body : '';
    if ([...text].length > 10000) throw new AckError('MESSAGE_TOO_LONG');
    const fields = { clientMessageId, text, mentions: Array.isArray(mentions) ? mentions : null };
    if (type === 'file') {
      const f = this.files.get(fileRef);
      if (!f || f.tenant !== user.tenant || !f.complete) throw new AckError('FILE_NOT_FOUND');
      fields.fileId = f.fileId;
      fields.type = /^image\//.test(f.mime) && !f.voice ? 'image' : 'file';
    } else if (!text.trim() && !forwardOf) throw new AckError('VALIDATION_FAILED');
    if (replyTo) {
      if (!c.messages.some((x) => x.id === replyTo)) throw new AckError('MESSAGE_NOT_FOUND');
      fields.replyTo = replyTo;
    }
    if (forwardOf) {
      const src = this.findAnyMessage(user, forwardOf);
      if (!src) throw new AckError('MESSAGE_NOT_FOUND');
      fields.forwardOf = forwardOf;
      fields.forwardedFromSender = this.users.get(src.msg.senderId)?.name ?? '';
      if (!text && src.msg.text) fields.text = src.msg.text;
      if (type !== 'file' && src.msg.fileId) {
        fields.fileId = src.msg.fileId;
        fields.type = src.msg.type;
      }
    }
    const msg = this.appendMessage(c, user, fields);
    return { message: { id: msg.id, seq: msg.seq, createdAt: iso(msg.sentAt) }, status: 'delivered' };
  }

  findAnyMessage(user, messageId) {
    for (const c of this.conversations.values()) {
      if (c.tenant !== user.tenant || !c.members.has(user.userId)) continue;
      const msg = c.messages.find((x) => x.id === messageId);
      if (msg) return { c, msg };
    }
    return null;
  }

  convForEvent(user, convId) {
    const c = this.conversations.get(convId);
    if (!c || c.tenant !== user.tenant) throw new AckError('CONVERSATION_NOT_FOUND');
    const m = c.members.get(user.userId);
    if (!m) throw new AckError('NOT_MEMBER');
    return { c, m };
  }

  bumpUpdate(c, msg) {
    c.updateSeq += 1;
    msg.updateSeq = c.updateSeq;
    return c.updateSeq;
  }

  editMessage(user, { convId, messageId, body, mentions } = {}) {
    const { c } = this.convForEvent(user, convId);
    const msg = c.messages.find((x) => x.id === messageId);
    if (!msg) throw new AckError('MESSAGE_NOT_FOUND');
    if (msg.senderId !== user.userId) throw new AckError('NOT_OWN_MESSAGE');
    if (msg.type === 'system' || msg.fileId || msg.deletedAt) throw new AckError('NOT_EDITABLE');
    if (Date.now() - msg.sentAt > EDIT_WINDOW_MS) throw new AckError('EDIT_WINDOW_EXPIRED');
    if (typeof body !== 'string' || !body.trim() || [...body].length > 10000) throw new AckError('VALIDATION_FAILED');
    msg.text = body;
    msg.mentions = Array.isArray(mentions) && mentions.length ? mentions : null;
    msg.editedAt = Date.now();
    this.bumpUpdate(c, msg);
    this.fanUpdate(c, msg);
    return { messageId: msg.id, editedAt: iso(msg.editedAt), updateSeq: msg.updateSeq };
  }

  deleteMessage(user, { convId, messageId } = {}) {
    const { c } = this.convForEvent(user, convId);
    const msg = c.messages.find((x) => x.id === messageId);
    if (!msg) throw new AckError('MESSAGE_NOT_FOUND');
    if (msg.senderId !== user.userId || msg.type === 'system') throw new AckError('NOT_OWN_MESSAGE');
    if (msg.deletedAt) throw new AckError('ALREADY_DELETED');
    if (Date.now() - msg.sentAt > DELETE_WINDOW_MS) throw new AckError('DELETE_WINDOW_EXPIRED');
    msg.deletedAt = Date.now();
    msg.text = null;
    msg.mentions = null;
    msg.reactions.clear();
    this.bumpUpdate(c, msg);
    this.fanUpdate(c, msg);
    return { messageId: msg.id, deletedAt: iso(msg.deletedAt), updateSeq: msg.updateSeq };
  }

  // Edits, deletions and reactions reach every socket of every member, the acting one included;
  // the client recognises its own echo.
  fanUpdate(c, msg) {
    for (const mm of c.members.values()) {
      this.hub.toUser(mm.userId, 'msg:update', (viewer) => ({ ...this.coreMessage(c, msg, viewer), updatedSeq: msg.updateSeq }));
    }
  }

  react(user, { convId, messageId, emoji, op } = {}) {
    const { c } = this.convForEvent(user, convId);
    const msg = c.messages.find((x) => x.id === messageId);
    if (!msg) throw new AckError('MESSAGE_NOT_FOUND');
    if (msg.deletedAt || msg.type === 'system') throw new AckError('NOT_REACTABLE');
    if (typeof emoji !== 'string' || !emoji || emoji.length > 32 || !['add', 'remove'].includes(op)) throw new AckError('VALIDATION_FAILED');
    const set = msg.reactions.get(emoji) || new Set();
    const had = set.has(user.userId);
    if (op === 'add') set.add(user.userId);
    else set.delete(user.userId);
    if (set.size) msg.reactions.set(emoji, set);
    else msg.reactions.delete(emoji);
    if ((op === 'add') !== had) {
      const updateSeq = this.bumpUpdate(c, msg);
      for (const mm of c.members.values()) {
        this.hub.toUser(mm.userId, 'msg:reaction', { convId: c.id, messageId: msg.id, userId: user.userId, emoji, op, updateSeq });
      }
      if (op === 'add' && msg.senderId !== user.userId) {
        this.addActivity(msg.senderId, { verb: 'reaction', emoji, actorIds: [user.userId], convId: c.id, messageId: msg.id, messageSeq: msg.seq });
      }
    }
    return { updateSeq: msg.updateSeq };
  }

  // Moves a member's read or delivered position and tells the others.
  markPosition(c, m, kind, upToSeq, notify = true, ctx = {}) {
    const target = Math.min(Math.floor(upToSeq), c.lastSeq);
    const field = kind === 'read' ? 'lastReadSeq' : 'lastDeliveredSeq';
    const marks = kind === 'read' ? m.readMarks : m.deliveredMarks;
    if (!(target > m[field])) return false;
    const before = this.groupMins(c);
    const deliveredBefore = Math.max(m.lastDeliveredSeq, m.lastReadSeq);
    m[field] = target;
    const at = Date.now();
    marks.push({ upTo: target, at });
    if (kind === 'read') {
      m.markedUnread = false;
      if (m.lastDeliveredSeq < target) m.lastDeliveredSeq = target;
    }
    if (!notify) return true;
    if (kind === 'read') this.hub.toUser(m.userId, 'msg:read_sync', { convId: c.id, upToSeq: target }, ctx);
    if (c.type === 'direct') {
      // With read receipts off, a read tells the others only that the messages arrived.
      const shown = kind === 'read' && !this.showsReads(m.userId) ? 'delivered' : kind;
      if (shown === 'delivered' && kind === 'read' && deliveredBefore >= target) return true;
      for (const o of c.members.values()) {
        if (o.userId === m.userId) continue;
        this.hub.toUser(o.userId, 'msg:receipt', { convId: c.id, userId: m.userId, upToSeq: target, at: iso(at), kind: shown });
      }
    } else {
      for (const o of c.members.values()) {
        if (o.userId === m.userId) continue;
        const mins = this.groupMins(c, o.userId);
        const was = this.groupMins(c, o.userId, before.snapshot);
        if (mins.minDeliveredSeq !== was.minDeliveredSeq || mins.minReadSeq !== was.minReadSeq) {
          this.hub.toUser(o.userId, 'msg:receipt', { convId: c.id, groupMin: true, minDeliveredSeq: mins.minDeliveredSeq, minReadSeq: mins.minReadSeq });
        }
      }
    }
    return true;
  }

  showsReads(userId) {
    return this.users.get(userId)?.settings.readReceipts !== false;
  }

  // Minimum positions of everyone but `viewer`; `snapshot` lets the caller compare with earlier
  // positions. A member with read receipts off counts as having read nothing.
  groupMins(c, viewer, snapshot) {
    const pos = snapshot || new Map([...c.members.values()].map((x) => [x.userId, {
      d: Math.max(x.lastDeliveredSeq, x.lastReadSeq),
      r: this.showsReads(x.userId) ? x.lastReadSeq : 0,
    }]));
    const others = [...pos.entries()].filter(([uid]) => uid !== viewer);
    return {
      snapshot: pos,
      minDeliveredSeq: others.length ? Math.min(...others.map(([, p]) => p.d)) : c.lastSeq,
      minReadSeq: others.length ? Math.min(...others.map(([, p]) => p.r)) : c.lastSeq,
    };
  }

  readOrDelivered(user, kind, { convId, upToSeq } = {}, ctx = {}) {
    const { c, m } = this.convForEvent(user, convId);
    if (!Number.isFinite(Number(upToSeq)) || Number(upToSeq) < 0) throw new AckError('VALIDATION_FAILED');
    this.markPosition(c, m, kind, Number(upToSeq), true, ctx);
    return { upToSeq: kind === 'read' ? m.lastReadSeq : m.lastDeliveredSeq };
  }

  // ---------- membership ----------

  requireAdmin(c, m) {
    if (c.type !== 'group') throw badRequest('Yalnızca gruplarda');
    if (m.role !== 'admin') throw forbidden('NOT_ADMIN', 'Bu işlem için grup yöneticisi olmalısınız');
  }

  membersResult(c) {
    return { members: [...c.members.values()].map((x) => this.memberView(c, x)) };
  }

  addMembers(user, id, { memberIds, history } = {}) {
    const { c, m } = this.conv(user, id);
    this.requireAdmin(c, m);
    if (!Array.isArray(memberIds) || !memberIds.length) throw badRequest('memberIds gerekli');
    if (history !== undefined && !['none', 'days30', 'all'].includes(history)) throw badRequest('history geçersiz');
    const mode = history || this.tenants.get(c.tenant).policies.groupHistoryDefault || 'all';
    let from = 1;
    if (mode === 'none') from = c.lastSeq + 1;
    else if (mode === 'days30') {
      const first = c.messages.find((x) => x.sentAt >= Date.now() - 30 * DAY);
      from = first ? first.seq : c.lastSeq + 1;
    }
    for (const uid of memberIds) {
      const u = this.users.get(uid);
      if (!u || u.tenant !== user.tenant) throw notFound('USER_NOT_FOUND', 'Kullanıcı bulunamadı');
    }
    for (const uid of memberIds) {
      if (c.members.has(uid)) continue;
      const u = this.users.get(uid);
      c.members.set(uid, this.newMember(uid, 'member', Date.now(), from));
      this.postSystem(c, user, 'member_added', { actorName: user.name, actorUserId: user.userId, targetName: u.name, targetUserId: uid });
      this.hub.toUser(uid, 'sync:hint', { reason: 'conversation_added', convId: c.id });
    }
    return this.membersResult(c);
  }

  removeFromConversation(c, uid) {
    c.members.delete(uid);
    this.noteRemoval(uid, c.id);
    this.hub.toUser(uid, 'sync:hint', { reason: 'conversation_removed', convId: c.id });
  }

  ensureAdminLeft(c) {
    const ms = [...c.members.values()];
    if (c.type === 'group' && ms.length && !ms.some((x) => x.role === 'admin')) {
      ms.sort((a, b) => a.joinedAt - b.joinedAt)[0].role = 'admin';
    }
  }

  removeMember(user, id, uid) {
    const { c, m } = this.conv(user, id);
    if (uid === user.userId) {
      this.leave(user, id);
      return this.membersResult(c);
    }
    this.requireAdmin(c, m);
    const target = this.users.get(uid);
    if (!c.members.has(uid)) throw notFound('MEMBER_NOT_FOUND', 'Üye bulunamadı');
    this.postSystem(c, user, 'member_removed', { actorName: user.name, actorUserId: user.userId, targetName: target.name, targetUserId: uid });
    this.removeFromConversation(c, uid);
    return this.membersResult(c);
  }

  setAdmin(user, id, uid, grant) {
    const { c, m } = this.conv(user, id);
    this.requireAdmin(c, m);
    const tm = c.members.get(uid);
    if (!tm) throw notFound('MEMBER_NOT_FOUND', 'Üye bulunamadı');
    const target = this.users.get(uid);
    if (grant && tm.role !== 'admin') {
      tm.role = 'admin';
      this.postSystem(c, user, 'admin_granted', { actorName: user.name, actorUserId: user.userId, targetName: target.name, targetUserId: uid });
    } else if (!grant && tm.role === 'admin') {
      const admins = [...c.members.values()].filter((x) => x.role === 'admin');
      if (admins.length <= 1) throw new HttpError(409, 'LAST_ADMIN', 'Grup yöneticisiz kalamaz');
      tm.role = 'member';
      this.postSystem(c, user, 'admin_revoked', { actorName: user.name, actorUserId: user.userId, targetName: target.name, targetUserId: uid });
    }
    return this.membersResult(c);
  }

  leave(user, id) {
    const { c } = this.conv(user, id);
    if (c.type !== 'group') throw badRequest('Birebir sohbetten ayrılınamaz');
    this.postSystem(c, user, 'member_left', { actorName: user.name, actorUserId: user.userId });
    this.removeFromConversation(c, user.userId);
    this.ensureAdminLeft(c);
  }

  // ---------- files ----------

  createUpload(user, body, { kind, conversationId = null } = {}) {
    const name = typeof body.name === 'string' && body.name ? body.name : kind === 'file' ? 'dosya' : 'avatar';
    const size = Number(body.sizeBytes);
    const mime = typeof body.mime === 'string' && body.mime ? body.mime : kind === 'file' ? 'application/octet-stream' : 'image/jpeg';
    if (!Number.isInteger(size) || size < 0) throw badRequest('sizeBytes geçersiz');
    const fileMax = this.tenants.get(user.tenant)?.policies.maxUploadBytes ?? DEFAULT_POLICIES.maxUploadBytes;
    const max = kind === 'file' ? fileMax : 10 * 1024 * 1024;
    if (size > max) throw new HttpError(413, 'FILE_TOO_LARGE', kind === 'file' ? `Dosya ${Math.round(fileMax / 1048576)} MB sınırını aşıyor.` : 'Görsel 10 MB sınırını aşıyor.');
    if (kind !== 'file' && !/^image\//.test(mime)) throw badRequest('Yalnızca görseller');
    const fileId = `f_${randomUUID()}`;
    const f = {
      fileId, tenant: user.tenant, ownerId: user.userId, kind, conversationId, name, sizeBytes: size, mime,
      width: Number.isFinite(body.width) ? body.width : null, height: Number.isFinite(body.height) ? body.height : null,
      voice: body.voice === true, durationMs: body.voice ? Number(body.durationMs) || 0 : undefined,
      waveform: body.voice && Array.isArray(body.waveform) ? body.waveform : undefined,
      objectKey: `${user.tenant}/${fileId}`, complete: false, createdAt: Date.now(), messageId: null, sentAt: null,
    };
    this.files.set(fileId, f);
    const headers = { 'Content-Type': mime };
    return { fileId, uploadUrl: this.store.presign('PUT', f.objectKey, { contentType: mime }), headers };
  }

  createFile(user, body = {}) {
    const { c } = this.conv(user, body.conversationId);
    return this.createUpload(user, body, { kind: 'file', conversationId: c.id });
  }

  ownFile(user, fileId) {
    const f = this.files.get(fileId);
    if (!f || f.tenant !== user.tenant || f.ownerId !== user.userId) throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
    return f;
  }

  completeUpload(f) {
    const obj = this.store.get(f.objectKey);
    if (!obj) throw new HttpError(409, 'UPLOAD_MISSING', 'Dosya henüz yüklenmedi', { retryable: true });
    if (obj.data.length !== f.sizeBytes) throw new HttpError(409, 'UPLOAD_SIZE_MISMATCH', 'Yüklenen boyut bildirilenle aynı değil');
    f.complete = true;
  }

  completeFile(user, fileId) {
    const f = this.ownFile(user, fileId);
    if (f.kind !== 'file') throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
    this.completeUpload(f);
  }

  completeAvatar(user, { fileId } = {}) {
    const f = this.ownFile(user, fileId);
    if (f.kind !== 'avatar') throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
    this.completeUpload(f);
    user.avatarFileId = f.fileId;
    this.hub.presenceChanged(user.userId);
    this.hub.toTenant(user.tenant, 'sys:directory_changed');
    return { avatarUrl: this.avatarUrl(f.fileId), avatarFileId: f.fileId };
  }

  removeAvatar(user) {
    user.avatarFileId = null;
    this.hub.toTenant(user.tenant, 'sys:directory_changed');
    return { avatarUrl: null, avatarFileId: null };
  }

  createConversationAvatar(user, id, body = {}) {
    const { c, m } = this.conv(user, id);
    this.requireAdmin(c, m);
    return this.createUpload(user, body, { kind: 'conv-avatar', conversationId: c.id });
  }

  completeConversationAvatar(user, id, { fileId } = {}) {
    const { c, m } = this.conv(user, id);
    this.requireAdmin(c, m);
    const f = this.ownFile(user, fileId);
    if (f.kind !== 'conv-avatar' || f.conversationId !== c.id) throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
    this.completeUpload(f);
    c.avatarFileId = f.fileId;
    this.postSystem(c, user, 'group_avatar_changed', { actorName: user.name, actorUserId: user.userId, action: 'set' });
    return { avatarUrl: this.avatarUrl(f.fileId) };
  }

  removeConversationAvatar(user, id) {
    const { c, m } = this.conv(user, id);
    this.requireAdmin(c, m);
    if (c.avatarFileId) {
      c.avatarFileId = null;
      this.postSystem(c, user, 'group_avatar_changed', { actorName: user.name, actorUserId: user.userId, action: 'removed' });
    }
    return { avatarUrl: null };
  }

  // A file the user may read: an attachment of a conversation they belong to (from their
  // history start on), an avatar, or an upload of their own.
  readableFile(user, fileId) {
    const f = this.files.get(fileId);
    if (!f || f.tenant !== user.tenant || !f.complete) throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
    if (f.kind !== 'file' || f.ownerId === user.userId) return f;
    for (const c of this.conversations.values()) {
      const m = c.members.get(user.userId);
      if (!m) continue;
      const msg = c.messages.find((x) => x.fileId === fileId && !x.deletedAt);
      if (msg && msg.seq >= m.historyFromSeq) return f;
    }
    throw notFound('FILE_NOT_FOUND', 'Dosya bulunamadı');
  }

  fileEntries(user, convFilter) {
    const out = [];
    for (const c of this.conversations.values()) {
      const m = c.members.get(user.userId);
      if (c.tenant !== user.tenant || !m || !convFilter(c)) continue;
      for (const msg of c.messages) {
        if (!msg.fileId || msg.deletedAt || msg.seq < m.historyFromSeq) continue;
        const f = this.files.get(msg.fileId);
        if (f) out.push({ c, msg, f });
      }
    }
    return out.sort((a, b) => b.msg.sentAt - a.msg.sentAt);
  }

  static mediaType(mime) {
    return /^(image|video)\//.test(mime) ? 'media' : 'file';
  }

  gallery(user, id, { type, cursor, limit }) {
    const { c } = this.conv(user, id);
    if (type !== undefined && !['media', 'file'].includes(type)) throw badRequest('type geçersiz');
    const list = this.fileEntries(user, (x) => x.id === c.id).filter((e) => !type || Workspace.mediaType(e.f.mime) === type);
    return page(list, { cursor, limit: clampLimit(limit, 50, 200) }, (e) => this.galleryItem(e));
  }

  galleryItem({ f, msg }) {
    return { fileId: f.fileId, name: f.name, mime: f.mime, sizeBytes: f.sizeBytes, sentAt: iso(msg.sentAt), thumbnailUrl: null };
  }

  meFiles(user, { type, cursor, limit, q }) {
    if (type !== undefined && !['all', 'media', 'file'].includes(type)) throw badRequest('type geçersiz');
    const needle = lower(q).trim();
    const list = this.fileEntries(user, () => true)
      .filter((e) => !type || type === 'all' || Workspace.mediaType(e.f.mime) === type)
      .filter((e) => !needle || lower(e.f.name).includes(needle));
    return page(list, { cursor, limit: clampLimit(limit, 50, 200) }, (e) => ({
      ...this.galleryItem(e),
      conversationId: e.c.id,
      conversationName: e.c.type === 'group' ? e.c.name : this.users.get([...e.c.members.keys()].find((k) => k !== user.userId) || user.userId).name,
      conversationType: e.c.type,
      messageId: e.msg.id,
    }));
  }

  // ---------- activity ----------

  addActivity(userId, row) {
    const list = this.activity.get(userId) || [];
    const item = {
      id: `a_${randomUUID()}`, verb: row.verb, emoji: row.emoji ?? null, actorIds: row.actorIds,
      actorNames: row.actorIds.map((id) => this.users.get(id)?.name ?? ''), actorCount: row.actorIds.length,
      convId: row.convId, messageId: row.messageId ?? null, messageSeq: row.messageSeq ?? null, eventAt: iso(row.eventAt ?? Date.now()), readAt: null,
    };
    list.push(item);
    this.activity.set(userId, list);
    this.hub.toUser(userId, 'activity:update', { op: 'upsert', row: item, id: item.id, at: item.eventAt });
    return item;
  }

  activityPage(user, { cursor, filter, limit }) {
    if (filter !== undefined && !['unread', 'mentions'].includes(filter)) throw badRequest('filter geçersiz');
    const list = [...(this.activity.get(user.userId) || [])].reverse()
      .filter((a) => filter !== 'unread' || !a.readAt)
      .filter((a) => filter !== 'mentions' || a.verb === 'mention');
    return page(list, { cursor, limit: clampLimit(limit, 30, 200) });
  }

  activityUnread(user) {
    return { count: (this.activity.get(user.userId) || []).filter((a) => !a.readAt).length };
  }

  activityRead(user, body = {}) {
    const list = this.activity.get(user.userId) || [];
    const at = iso(Date.now());
    let ids;
    if (body.all === true) ids = list.map((a) => a.id);
    else if (Array.isArray(body.ids)) ids = list.filter((a) => body.ids.includes(a.id)).map((a) => a.id);
    else throw badRequest('ids ya da all gerekli');
    for (const a of list) if (ids.includes(a.id)) a.readAt = a.readAt || at;
    this.hub.toUser(user.userId, 'activity:update', { op: 'read', ids, at });
  }

  activitySeen(user) {
    this.hub.toUser(user.userId, 'activity:update', { op: 'seen', at: iso(Date.now()) });
  }

  // ---------- tasks ----------

  tasksEnabled(user) {
    if (!this.tenants.get(user.tenant).policies.tasksEnabled) throw forbidden('TASKS_DISABLED', 'Görevler bu çalışma alanında kapalı');
  }

  tasksChanged(convId) {
    const c = this.conversations.get(convId);
    if (!c) return;
    for (const uid of c.members.keys()) this.hub.toUser(uid, 'sync:hint', { reason: 'tasks-updated', convId });
  }

  taskView(t) {
    return {
      id: t.id, conversationId: t.conversationId, title: t.title, description: t.description, status: t.status,
      assignee: t.assigneeUserId ? { userId: t.assigneeUserId, name: this.users.get(t.assigneeUserId)?.name ?? '', assignedBy: t.assignedBy } : null,
      createdBy: t.createdBy, dueDate: t.dueDate, originSeq: t.originSeq, createdAt: iso(t.createdAt), updatedAt: iso(t.updatedAt),
      completedAt: t.completedAt ? iso(t.completedAt) : null, completedBy: t.completedBy, clientTaskId: t.clientTaskId,
      lastEvent: t.lastEvent ? { ...t.lastEvent, at: iso(t.lastEvent.at) } : null,
    };
  }

  validTitle(title) {
    if (typeof title !== 'string' || !title.trim() || [...title].length > 500) throw new HttpError(400, 'VALIDATION_FAILED', 'Başlık 1-500 karakter olmalı');
    return title.trim();
  }

  validAssignee(c, uid) {
    if (uid === null || uid === undefined) return null;
    if (!c.members.has(uid)) throw new HttpError(400, 'VALIDATION_FAILED', 'Atanan kişi sohbetin üyesi değil');
    return uid;
  }

  createTask(user, id, body = {}, { silent = false } = {}) {
    this.tasksEnabled(user);
    const { c } = this.conv(user, id);
    if (body.clientTaskId) {
      const dup = [...this.tasks.values()].find((t) => t.clientTaskId === body.clientTaskId && t.createdBy === user.userId);
      if (dup) return this.taskView(dup);
    }
    const title = this.validTitle(body.title);
    if (body.dueDate !== undefined && body.dueDate !== null && !isDate(body.dueDate)) throw new HttpError(400, 'VALIDATION_FAILED', 'Tarih geçersiz');
    const assignee = this.validAssignee(c, body.assigneeUserId);
    const open = [...this.tasks.values()].filter((t) => t.conversationId === c.id && t.status === 'open' && !t.deletedAt).length;
    if (open >= 200) throw new HttpError(409, 'TASK_LIMIT_CONV', 'Bu sohbetteki açık görev sınırına ulaşıldı');
    const now = Date.now();
    const t = {
      id: `t_${randomUUID()}`, clientTaskId: body.clientTaskId || null, conversationId: c.id, title, description: null, status: 'open',
      assigneeUserId: assignee, createdBy: user.userId, dueDate: body.dueDate ?? null, originSeq: Number.isInteger(body.originSeq) ? body.originSeq : null,
      createdAt: now, updatedAt: now, completedAt: null, completedBy: null, deletedAt: null,
      assignedBy: assignee ? user.userId : null, lastEvent: { event: 'created', actorUserId: user.userId, at: now },
    };
    this.tasks.set(t.id, t);
    const base = { actorName: user.name, actorUserId: user.userId, title, taskId: t.id };
    if (silent) return this.taskView(t);
    this.tasksChanged(c.id);
    if (assignee) this.postSystem(c, user, 'task_created_assigned', { ...base, targetName: this.users.get(assignee).name, targetUserId: assignee });
    else this.postSystem(c, user, 'task_created', base);
    return this.taskView(t);
  }

  taskFor(user, id, { allowDeleted = false } = {}) {
    this.tasksEnabled(user);
    const t = this.tasks.get(id);
    if (!t || (t.deletedAt && !allowDeleted)) throw notFound('TASK_NOT_FOUND', 'Görev bulunamadı');
    const c = this.conversations.get(t.conversationId);
    if (!c || c.tenant !== user.tenant || !c.members.has(user.userId)) throw notFound('TASK_NOT_FOUND', 'Görev bulunamadı');
    return { t, c };
  }

  patchTask(user, id, patch = {}) {
    const { t, c } = this.taskFor(user, id);
    const keys = Object.keys(patch);
    if (keys.length !== 1) throw new HttpError(400, 'VALIDATION_FAILED', 'Tek alan değiştirilebilir');
    const [k] = keys;
    const v = patch[k];
    const base = { actorName: user.name, actorUserId: user.userId, taskId: t.id };
    if (k === 'title') t.title = this.validTitle(v);
    else if (k === 'description') {
      if (v !== null && (typeof v !== 'string' || [...v].length > 5000)) throw new HttpError(400, 'VALIDATION_FAILED', 'Açıklama geçersiz');
      t.description = v;
    } else if (k === 'dueDate') {
      if (v !== null && !isDate(v)) throw new HttpError(400, 'VALIDATION_FAILED', 'Tarih geçersiz');
      t.dueDate = v;
    } else if (k === 'assigneeUserId') {
      const next = this.validAssignee(c, v);
      if (next !== t.assigneeUserId) {
        t.assigneeUserId = next;
        t.assignedBy = next ? user.userId : null;
        if (next) this.postSystem(c, user, 'task_assigned', { ...base, title: t.title, targetName: this.users.get(next).name, targetUserId: next });
        else this.postSystem(c, user, 'task_unassigned', { ...base, title: t.title });
      }
    } else throw new HttpError(400, 'VALIDATION_FAILED', `Bilinmeyen alan: ${k}`);
    t.updatedAt = Date.now();
    t.lastEvent = { event: k === 'assigneeUserId' ? (v ? 'assigned' : 'unassigned') : 'edited', actorUserId: user.userId, at: t.updatedAt };
    this.tasksChanged(c.id);
    return this.taskView(t);
  }

  setTaskStatus(user, id, { to } = {}, { silent = false } = {}) {
    const { t, c } = this.taskFor(user, id);
    if (!['open', 'done'].includes(to)) throw new HttpError(400, 'VALIDATION_FAILED', 'to "open" ya da "done" olmalı');
    if (t.status !== to) {
      t.status = to;
      t.completedAt = to === 'done' ? Date.now() : null;
      t.completedBy = to === 'done' ? user.userId : null;
      t.updatedAt = Date.now();
      t.lastEvent = { event: to === 'done' ? 'completed' : 'reopened', actorUserId: user.userId, at: t.updatedAt };
      if (!silent) this.tasksChanged(c.id);
      if (!silent) this.postSystem(c, user, to === 'done' ? 'task_completed' : 'task_reopened', { actorName: user.name, actorUserId: user.userId, title: t.title, taskId: t.id });
    }
    return this.taskView(t);
  }

  deleteTask(user, id) {
    const { t, c } = this.taskFor(user, id);
    const m = c.members.get(user.userId);
    if (t.createdBy !== user.userId && m.role !== 'admin') throw forbidden('TASK_FORBIDDEN', 'Bu görevi silemezsiniz');
    t.deletedAt = Date.now();
    t.updatedAt = t.deletedAt;
    t.lastEvent = { event: 'deleted', actorUserId: user.userId, at: t.updatedAt };
    this.tasksChanged(c.id);
  }

  restoreTask(user, id) {
    const { t, c } = this.taskFor(user, id, { allowDeleted: true });
    const m = c.members.get(user.userId);
    if (t.deletedAt && t.createdBy !== user.userId && m.role !== 'admin') throw forbidden('TASK_FORBIDDEN', 'Bu görevi geri alamazsınız');
    t.deletedAt = null;
    t.updatedAt = Date.now();
    t.lastEvent = { event: 'restored', actorUserId: user.userId, at: t.updatedAt };
    this.tasksChanged(c.id);
    return this.taskView(t);
  }

  convTasks(user, id, { status, cursor, limit }) {
    this.tasksEnabled(user);
    const { c } = this.conv(user, id);
    if (status !== undefined && !['open', 'done'].includes(status)) throw badRequest('status geçersiz');
    const list = [...this.tasks.values()]
      .filter((t) => t.conversationId === c.id && !t.deletedAt && (!status || t.status === status))
      .sort((a, b) => b.createdAt - a.createdAt);
    return page(list, { cursor, limit: clampLimit(limit, 50, 200) }, (t) => this.taskView(t));
  }

  myTasks(user) {
    return [...this.tasks.values()].filter((t) => {
      const c = this.conversations.get(t.conversationId);
      return !t.deletedAt && c && c.members.has(user.userId);
    });
  }

  meTasks(user, { role, status, cursor, limit }) {
    this.tasksEnabled(user);
    if (role !== undefined && !['assignee', 'creator'].includes(role)) throw badRequest('role geçersiz');
    if (status !== undefined && !['open', 'all'].includes(status)) throw badRequest('status geçersiz');
    const list = this.myTasks(user)
      .filter((t) => (role === 'creator' ? t.createdBy === user.userId : role === 'assignee' ? t.assigneeUserId === user.userId : t.createdBy === user.userId || t.assigneeUserId === user.userId))
      .filter((t) => status === 'all' || t.status === 'open')
      .sort((a, b) => (a.dueDate || '9999').localeCompare(b.dueDate || '9999') || b.createdAt - a.createdAt);
    return page(list, { cursor, limit: clampLimit(limit, 50, 200) }, (t) => this.taskView(t));
  }

  meTaskCounts(user, { since }) {
    this.tasksEnabled(user);
    const s = since ? Date.parse(since) : NaN;
    if (since && Number.isNaN(s)) throw badRequest('since geçersiz');
    const mine = this.myTasks(user);
    const today = new Date().toISOString().slice(0, 10);
    const open = mine.filter((t) => t.status === 'open');
    return {
      assignedOpen: open.filter((t) => t.assigneeUserId === user.userId).length,
      createdOpen: open.filter((t) => t.createdBy === user.userId).length,
      overdue: open.filter((t) => t.assigneeUserId === user.userId && t.dueDate && t.dueDate < today).length,
      changedSince: Number.isNaN(s) ? 0 : mine.filter((t) => t.updatedAt > s && (t.assigneeUserId === user.userId || t.createdBy === user.userId)).length,
      serverTime: iso(Date.now()),
    };
  }

  // ---------- calls ----------

  addCallHistory(userId, entry) {
    const list = this.callHistory.get(userId) || [];
    list.push({ id: `ch_${randomUUID()}`, ...entry });
    this.callHistory.set(userId, list);
  }

  callHistoryPage(user, { cursor, limit }) {
    const list = [...(this.callHistory.get(user.userId) || [])].filter((e) => !e.deleted).reverse();
    return page(list, { cursor, limit: clampLimit(limit, 100, 500) }, ({ deleted, ...e }) => e);
  }

  deleteCallEntry(user, id) {
    const e = (this.callHistory.get(user.userId) || []).find((x) => x.id === id && !x.deleted);
    if (!e) throw notFound('CALL_ENTRY_NOT_FOUND', 'Kayıt bulunamadı');
    e.deleted = true;
  }

  iceConfig(user) {
    const t = this.tenants.get(user.tenant);
    if (!t.rtcConfigured) throw new HttpError(503, 'RTC_NOT_CONFIGURED', 'Arama altyapısı yapılandırılmamış');
    // Loopback peers connect over host candidates; no relay is needed on this machine.
    return { iceServers: [] };
  }
}
