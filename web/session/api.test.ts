import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createRig, HOST, storeSession, type FakeRequest, type SessionTestRig } from './testSupport';
import { ME_MALFORMED_TEXT } from './session';

type ApiModule = typeof import('./api');

let rig: SessionTestRig;
let m: ApiModule;
let prefs: typeof import('../platform/prefs');

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  rig = createRig();
  storeSession(rig);
  rig.serve((req) =>
    req.path === '/me' ? { json: { user: { userId: 'u-1' }, tenant: { slug: 'acme' } } } : { json: { ok: true } },
  );
  vi.resetModules();
  (await import('../platform/native')).setBackend(rig.backend);
  await (await import('../i18n')).initI18n();
  prefs = await import('../platform/prefs');
  m = await import('./api');
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const PUBLIC = 'pub.example.com';

type Row = [
  key: string,
  call: (api: ApiModule['api']) => Promise<unknown>,
  method: string,
  target: string,
  body?: unknown,
];

// Every method of the table with the request it must send. Ids carry characters that must stay
// inside one path segment.
const rows: Row[] = [
  ['resetRequest', (a) => a.resetRequest(PUBLIC, 'a@b.test'), 'POST', '/auth/reset/request', { email: 'a@b.test' }],
  [
    'resetVerify',
    (a) => a.resetVerify(PUBLIC, 'a@b.test', '123456'),
    'POST',
    '/auth/reset/verify',
    { email: 'a@b.test', code: '123456' },
  ],
  [
    'resetComplete',
    (a) => a.resetComplete(PUBLIC, 'tk', 'Yeni1234'),
    'POST',
    '/auth/reset/complete',
    { resetTicket: 'tk', newPassword: 'Yeni1234' },
  ],
  ['invitePreview', (a) => a.invitePreview(PUBLIC, 'a/b?c'), 'GET', '/invites/a%2Fb%3Fc'],
  ['versionCheck', (a) => a.versionCheck(PUBLIC), 'GET', '/app/version-check'],
  ['kvkkTexts', (a) => a.kvkkTexts(PUBLIC), 'GET', '/kvkk/texts'],
  ['logout', (a) => a.logout(), 'POST', '/auth/logout'],
  ['kvkkAccept', (a) => a.kvkkAccept(3), 'POST', '/kvkk/accept', { version: 3, kind: 'aydinlatma' }],
  [
    'kvkkAccept (source)',
    (a) => a.kvkkAccept(2, 'acik_riza', 'tenant'),
    'POST',
    '/kvkk/accept',
    { version: 2, kind: 'acik_riza', source: 'tenant' },
  ],
  ['me', (a) => a.me(), 'GET', '/me'],
  [
    'patchStatusMessage',
    (a) => a.patchStatusMessage('Toplantıda'),
    'PATCH',
    '/me/status-message',
    { statusMessage: 'Toplantıda' },
  ],
  [
    'patchStatusMessage (null)',
    (a) => a.patchStatusMessage('x', null),
    'PATCH',
    '/me/status-message',
    { statusMessage: 'x', clearAfter: null },
  ],
  [
    'patchStatusMessage (1h)',
    (a) => a.patchStatusMessage('x', '1h'),
    'PATCH',
    '/me/status-message',
    { statusMessage: 'x', clearAfter: '1h' },
  ],
  ['patchStatus', (a) => a.patchStatus('dnd'), 'PATCH', '/me/status', { status: 'dnd' }],
  ['getSettings', (a) => a.getSettings(), 'GET', '/me/settings'],
  [
    'putSettings',
    (a) => a.putSettings({ readReceipts: true, showOnline: false, notifSound: true, showMessagePreview: true }),
    'PUT',
    '/me/settings',
    { readReceipts: true, showOnline: false, notifSound: true, showMessagePreview: true },
  ],
  ['directory', (a) => a.directory(''), 'GET', '/directory?limit=200'],
  ['directory (page)', (a) => a.directory('ali veli', 'c2', 50), 'GET', '/directory?q=ali+veli&cursor=c2&limit=50'],
  ['user', (a) => a.user('u/1'), 'GET', '/users/u%2F1'],
  ['myDevices', (a) => a.myDevices(), 'GET', '/me/devices'],
  ['revokeMyDevice', (a) => a.revokeMyDevice('d 1'), 'POST', '/me/devices/d%201/revoke'],
  [
    'updateDeviceLocale',
    (a) => a.updateDeviceLocale('en'),
    'PUT',
    '/devices/me/push-tokens',
    { locale: 'en', appVersion: '1.5.0' },
  ],
  ['stampDeviceVersion', (a) => a.stampDeviceVersion(), 'PUT', '/devices/me/push-tokens', { appVersion: '1.5.0' }],
  ['createDirect', (a) => a.createDirect('u-2'), 'POST', '/conversations', { type: 'direct', peerUserId: 'u-2' }],
  [
    'createGroup',
    (a) => a.createGroup('Ekip', ['u-2', 'u-3']),
    'POST',
    '/conversations',
    { type: 'group', name: 'Ekip', memberIds: ['u-2', 'u-3'] },
  ],
  ['conversations', (a) => a.conversations(), 'GET', '/conversations?limit=100'],
  ['conversation', (a) => a.conversation('c/1'), 'GET', '/conversations/c%2F1'],
  ['sync', (a) => a.sync(1), 'GET', '/sync?since=1'],
  [
    'patchConversation',
    (a) => a.patchConversation('c1', { muted: false, mutedUntil: null }),
    'PATCH',
    '/conversations/c1',
    { muted: false, mutedUntil: null },
  ],
  ['deleteConversation', (a) => a.deleteConversation('c1'), 'POST', '/conversations/c1/delete'],
  ['messages', (a) => a.messages('c1', { afterSeq: 7 }), 'GET', '/conversations/c1/messages?afterSeq=7&limit=50'],
  [
    'messages (older)',
    (a) => a.messages('c1', { beforeSeq: 40, limit: 50 }),
    'GET',
    '/conversations/c1/messages?beforeSeq=40&limit=50',
  ],
  [
    'conversationChanges',
    (a) => a.conversationChanges('c1', 12),
    'GET',
    '/conversations/c1/changes?afterUpdateSeq=12&limit=200',
  ],
  ['receipts', (a) => a.receipts('c1', 'm/1'), 'GET', '/conversations/c1/messages/m%2F1/receipts'],
  ['messageReactions', (a) => a.messageReactions('c1', 'm1'), 'GET', '/conversations/c1/messages/m1/reactions'],
  ['addMembers', (a) => a.addMembers('c1', ['u-4']), 'POST', '/conversations/c1/members', { memberIds: ['u-4'] }],
  [
    'addMembers (history)',
    (a) => a.addMembers('c1', ['u-4'], 'days30'),
    'POST',
    '/conversations/c1/members',
    { memberIds: ['u-4'], history: 'days30' },
  ],
  ['removeMember', (a) => a.removeMember('c1', 'u-4'), 'DELETE', '/conversations/c1/members/u-4'],
  ['grantAdmin', (a) => a.grantAdmin('c1', 'u-4'), 'POST', '/conversations/c1/admins/u-4'],
  ['revokeAdmin', (a) => a.revokeAdmin('c1', 'u-4'), 'DELETE', '/conversations/c1/admins/u-4'],
  ['leaveConversation', (a) => a.leaveConversation('c1'), 'POST', '/conversations/c1/leave'],
  [
    'createFile',
    (a) => a.createFile({ conversationId: 'c1', name: 'a.txt', sizeBytes: 3, mime: 'text/plain' }),
    'POST',
    '/files',
    { conversationId: 'c1', name: 'a.txt', sizeBytes: 3, mime: 'text/plain' },
  ],
  ['completeFile', (a) => a.completeFile('f/1'), 'POST', '/files/f%2F1/complete'],
  [
    'createAvatar',
    (a) => a.createAvatar({ name: 'avatar', sizeBytes: 10, mime: 'image/jpeg' }),
    'POST',
    '/me/avatar',
    { name: 'avatar', sizeBytes: 10, mime: 'image/jpeg' },
  ],
  ['completeAvatar', (a) => a.completeAvatar('f1'), 'POST', '/me/avatar/complete', { fileId: 'f1' }],
  ['removeAvatar', (a) => a.removeAvatar(), 'DELETE', '/me/avatar'],
  [
    'createConversationAvatar',
    (a) => a.createConversationAvatar('c1', { name: 'g.png', sizeBytes: 5, mime: 'image/png' }),
    'POST',
    '/conversations/c1/avatar',
    { name: 'g.png', sizeBytes: 5, mime: 'image/png' },
  ],
  [
    'completeConversationAvatar',
    (a) => a.completeConversationAvatar('c1', 'f1'),
    'POST',
    '/conversations/c1/avatar/complete',
    { fileId: 'f1' },
  ],
  ['removeConversationAvatar', (a) => a.removeConversationAvatar('c1'), 'DELETE', '/conversations/c1/avatar'],
  ['downloadFile', (a) => a.downloadFile('f/1'), 'GET', '/files/f%2F1/download'],
  ['officePdf', (a) => a.officePdf('f1'), 'GET', '/files/f1/office-pdf'],
  ['downloadThumbnail', (a) => a.downloadThumbnail('f.1'), 'GET', '/files/f.1/thumbnail'],
  ['gallery', (a) => a.gallery('c1', 'media', 'k'), 'GET', '/conversations/c1/files?type=media&cursor=k&limit=50'],
  ['meFiles', (a) => a.meFiles('file', null, 50, 'rapor'), 'GET', '/me/files?type=file&limit=50&q=rapor'],
  ['callHistory', (a) => a.callHistory('k'), 'GET', '/calls/history?cursor=k&limit=100'],
  ['deleteCallEntry', (a) => a.deleteCallEntry('e1'), 'DELETE', '/calls/history/e1'],
  ['iceConfig', (a) => a.iceConfig(), 'GET', '/rtc/ice-config'],
  ['pstnStatus', (a) => a.pstnStatus(), 'GET', '/pstn/status'],
  ['activity', (a) => a.activity(), 'GET', '/me/activity?limit=30'],
  ['activity (mentions)', (a) => a.activity(null, 'mentions'), 'GET', '/me/activity?filter=mentions&limit=30'],
  ['activityUnreadCount', (a) => a.activityUnreadCount(), 'GET', '/me/activity/unread-count'],
  ['activityRead', (a) => a.activityRead({ all: true }), 'POST', '/me/activity/read', { all: true }],
  ['activitySeen', (a) => a.activitySeen(), 'POST', '/me/activity/seen'],
  ['convTasks', (a) => a.convTasks('c1', { status: 'open' }), 'GET', '/conversations/c1/tasks?status=open&limit=50'],
  ['task', (a) => a.task('t1'), 'GET', '/tasks/t1'],
  ['patchTask', (a) => a.patchTask('t1', { dueDate: null }), 'PATCH', '/tasks/t1', { dueDate: null }],
  ['setTaskStatus', (a) => a.setTaskStatus('t1', 'done'), 'POST', '/tasks/t1/status', { to: 'done' }],
  ['deleteTask', (a) => a.deleteTask('t1'), 'DELETE', '/tasks/t1'],
  ['restoreTask', (a) => a.restoreTask('t1'), 'POST', '/tasks/t1/restore'],
  [
    'meTasks',
    (a) => a.meTasks({ role: 'assignee', status: 'all' }),
    'GET',
    '/me/tasks?role=assignee&status=all&limit=50',
  ],
  [
    'meTaskCounts',
    (a) => a.meTaskCounts('2026-01-01T00:00:00Z'),
    'GET',
    '/me/tasks/counts?since=2026-01-01T00%3A00%3A00Z',
  ],
  ['meTaskCounts (no since)', (a) => a.meTaskCounts(), 'GET', '/me/tasks/counts'],
];

const lastRequest = (): FakeRequest => rig.requests.at(-1)!;
const unauthenticated = new Set([
  'login',
  'resetRequest',
  'resetVerify',
  'resetComplete',
  'invitePreview',
  'inviteComplete',
  'versionCheck',
  'kvkkTexts',
]);

describe('the profile answer', () => {
  it.each([
    ['no user', { json: { tenant: { slug: 'acme' }, settings: {} } }],
    ['an empty body', { text: '' }],
    ['a user without an id', { json: { user: { name: 'Ada' }, tenant: { slug: 'acme' } } }],
    ['no workspace', { json: { user: { userId: 'u-1' } } }],
    ['a list', { json: [] }],
  ])('with %s is a failure with its text', async (_name, reply) => {
    rig.serve(() => reply);
    await expect(m.api.me()).rejects.toThrow(ME_MALFORMED_TEXT);
  });

  it('passes a whole answer on as it came', async () => {
    const whole = { user: { userId: 'u-1', name: 'Ada' }, tenant: { slug: 'acme' }, settings: { x: 1 }, kvkk: {} };
    rig.serve(() => ({ json: whole }));
    await expect(m.api.me()).resolves.toEqual(whole);
  });
});

describe('the REST API table', () => {
  it('has 67 methods, each covered here', () => {
    const keys = Object.keys(m.api);
    expect(keys).toHaveLength(67);
    const covered = new Set([...rows.map((r) => r[0].split(' ')[0]), 'login', 'inviteComplete', 'createTask']);
    expect(keys.filter((k) => !covered.has(k))).toEqual([]);
  });

  it.each(rows)('%s sends its request', async (key, call, method, target, body) => {
    await call(m.api);
    const req = lastRequest();
    const name = key.split(' ')[0];
    const host = unauthenticated.has(name) ? PUBLIC : HOST;
    expect(req.url).toBe(`https://${host}/api/v1${target}`);
    expect(req.method).toBe(method);
    if (body === undefined) expect(req.body).toBeUndefined();
    else expect(req.json).toEqual(body);
    expect(req.headers['Content-Type']).toBe(body === undefined ? undefined : 'application/json');
    expect(req.headers['X-Client-Version']).toBe('1.5.0');
    if (unauthenticated.has(name)) {
      expect(req.headers).not.toHaveProperty('Authorization');
      expect(rig.backend.callsTo('host_pin_login_target').at(-1)!.args).toEqual({ host: PUBLIC });
    } else {
      expect(req.headers.Authorization).toBe('Bearer a1');
    }
  });

  it('login sends the device record, with the stored device id when there is one', async () => {
    await m.api.login(PUBLIC, 'a@b.test', 'pw');
    expect(lastRequest().json).toEqual({
      email: 'a@b.test',
      password: 'pw',
      device: { platform: 'windows', deviceName: 'Varnela Masaüstü', appVersion: '1.5.0', locale: 'tr' },
    });
    localStorage.setItem('varnela.deviceId', 'dev-9');
    await m.api.login(PUBLIC, 'a@b.test', 'pw');
    const device = (lastRequest().json as { device: Record<string, unknown> }).device;
    expect(Object.keys(device)).toEqual(['id', 'platform', 'deviceName', 'appVersion', 'locale']);
    expect(device.id).toBe('dev-9');
    expect(lastRequest().path).toBe('/auth/login');
  });

  it('the device locale follows the language setting', async () => {
    prefs.writeSettings({ ...prefs.readSettings(), language: 'fr' });
    await m.api.login(PUBLIC, 'a@b.test', 'pw');
    expect((lastRequest().json as { device: { locale: string } }).device.locale).toBe('fr');
  });

  it('inviteComplete sends consents only when there are some', async () => {
    await m.api.inviteComplete(PUBLIC, 'a/b', 'Parola12', 4);
    expect(lastRequest().url).toBe(`https://${PUBLIC}/api/v1/invites/a%2Fb/complete`);
    expect(Object.keys(lastRequest().json as object)).toEqual(['password', 'kvkkVersion', 'device']);
    const consents = [{ kind: 'acik_riza', version: 2, source: 'tenant' }];
    await m.api.inviteComplete(PUBLIC, 'tok', 'Parola12', 4, consents);
    expect(lastRequest().json).toMatchObject({ password: 'Parola12', kvkkVersion: 4, consents });
  });

  it('createTask sends a fresh client task id and only the fields given', async () => {
    await m.api.createTask('c1', { title: 'Yap', dueDate: null, originSeq: 5 });
    const first = lastRequest();
    expect(first.url).toBe(`https://${HOST}/api/v1/conversations/c1/tasks`);
    expect(Object.keys(first.json as object)).toEqual(['clientTaskId', 'title', 'originSeq']);
    expect((first.json as { clientTaskId: string }).clientTaskId).toMatch(UUID);
    await m.api.createTask('c1', { title: 'Yap' });
    expect((lastRequest().json as { clientTaskId: string }).clientTaskId).not.toBe(
      (first.json as { clientTaskId: string }).clientTaskId,
    );
  });

  it('pstnStatus gives null for 404 and fails for 500', async () => {
    rig.serve(() => ({ status: 404, json: { error: { code: 'NOT_FOUND' } } }));
    expect(await m.api.pstnStatus()).toBeNull();
    rig.serve(() => ({ status: 500, text: '' }));
    await expect(m.api.pstnStatus()).rejects.toMatchObject({ name: 'ApiError', status: 500 });
  });

  it('unauthenticated methods fail with ApiError or HostPinError and resetComplete returns nothing', async () => {
    rig.serve(() => ({ status: 401, json: { error: { code: 'INVALID_CREDENTIALS', message: 'Hatalı' } } }));
    await expect(m.api.login(PUBLIC, 'a@b.test', 'x')).rejects.toMatchObject({
      name: 'ApiError',
      status: 401,
      code: 'INVALID_CREDENTIALS',
    });
    expect(rig.requests.filter((r) => r.path === '/auth/refresh')).toHaveLength(0);
    rig.serve(() => ({ json: { ignored: true } }));
    expect(await m.api.resetComplete(PUBLIC, 't', 'p')).toBeUndefined();
    rig.backend.handle('host_pin_login_target', () => {
      throw 'adres desteklenmiyor';
    });
    const before = rig.requests.length;
    await expect(m.api.kvkkTexts('10.0.0.1')).rejects.toMatchObject({ name: 'HostPinError', host: '10.0.0.1' });
    expect(rig.requests).toHaveLength(before);
  });

  it.each(['', '.', '..'])('refuses the id %j before sending anything', async (id) => {
    await expect(m.api.task(id)).rejects.toThrow(TypeError);
    await expect(m.api.downloadFile(id)).rejects.toThrow(TypeError);
    expect(rig.requests).toHaveLength(0);
  });

  it('files come back as blobs', async () => {
    rig.serve(() => ({ bytes: new Uint8Array([37, 80, 68, 70]), headers: [['Content-Type', 'application/pdf']] }));
    const blob = await m.api.officePdf('f1');
    expect(blob).toBeInstanceOf(Blob);
    expect(blob.type).toBe('application/pdf');
  });
});
