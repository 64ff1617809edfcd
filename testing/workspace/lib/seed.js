// Seeds: the fixed state that tests start from, the demo workspace, and the generic seeding
// used by the control channel.
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';

const MIN = 60 * 1000;

// ---------- small generated files ----------

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};

// An RGB PNG with a diagonal gradient between two colours.
export function gradientPng(width, height, [r1, g1, b1], [r2, g2, b2]) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x + y) / (width + height - 2 || 1);
      row[1 + x * 3] = Math.round(r1 + (r2 - r1) * t);
      row[2 + x * 3] = Math.round(g1 + (g2 - g1) * t);
      row[3 + x * 3] = Math.round(b1 + (b2 - b1) * t);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const escapeXml = (s) => s.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);

export function avatarSvg(name, hue) {
  const initials = name.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => w[0].toLocaleUpperCase('tr')).join('');
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">` +
      `<rect width="128" height="128" rx="64" fill="hsl(${hue},55%,45%)"/>` +
      `<text x="64" y="80" font-family="sans-serif" font-size="52" font-weight="600" fill="#fff" text-anchor="middle">${escapeXml(initials)}</text></svg>`,
  );
}

// A one-page PDF with one line of text.
export function simplePdf(text) {
  const t = text.replace(/[()\\]/g, (c) => `\\${c}`);
  const stream = `BT /F1 18 Tf 72 720 Td (${t}) Tj ET`;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Deterministic bytes of a given length (for large test files).
export function patternBytes(length, seed = 'varnela') {
  const out = Buffer.alloc(length);
  let block = createHash('sha256').update(seed).digest();
  for (let off = 0; off < length; off += block.length) {
    block.copy(out, off, 0, Math.min(block.length, length - off));
    block = createHash('sha256').update(block).digest();
  }
  return out;
}

// ---------- generic seeding ----------

function fileContent(f) {
  if (f.contentBase64 !== undefined) return Buffer.from(f.contentBase64, 'base64');
  if (f.content !== undefined) return Buffer.from(f.content, 'utf8');
  return patternBytes(f.sizeBytes ?? 1024, f.fileId || f.name || 'file');
}

export function addFile(ws, f) {
  const data = Buffer.isBuffer(f.data) ? f.data : fileContent(f);
  const fileId = f.fileId || `f_${createHash('sha1').update(String(Math.random())).digest('hex').slice(0, 16)}`;
  const rec = {
    fileId, tenant: f.tenant, ownerId: f.ownerId, kind: f.kind || 'file', conversationId: f.conversationId ?? null, name: f.name || fileId,
    sizeBytes: data.length, mime: f.mime || 'application/octet-stream', width: f.width ?? null, height: f.height ?? null,
    voice: !!f.voice, durationMs: f.durationMs, waveform: f.waveform, objectKey: `${f.tenant}/${fileId}`, complete: true,
    createdAt: Date.now(), messageId: null, sentAt: null,
  };
  ws.files.set(fileId, rec);
  ws.store.put(rec.objectKey, data, rec.mime);
  return rec;
}

// Applies a seed document: {tenants, users, conversations, files, messages, tasks, invites}.
// Returns the ids of what it created.
export function applySeed(ws, seed = {}) {
  const out = { tenants: [], users: [], conversations: [], files: [], messages: [], tasks: [], invites: [] };
  ws.seeding = true;
  try {
    for (const t of seed.tenants || []) out.tenants.push(ws.addTenant(t).slug);
    for (const u of seed.users || []) {
      const user = ws.addUser(u.tenant, u);
      if (u.avatar) {
        const f = addFile(ws, { tenant: u.tenant, ownerId: user.userId, kind: 'avatar', name: 'avatar.svg', mime: 'image/svg+xml', data: avatarSvg(user.name, u.avatar.hue ?? 200) });
        user.avatarFileId = f.fileId;
      }
      out.users.push(user.userId);
    }
    for (const c of seed.conversations || []) {
      const conv = ws.addConversation(c);
      if (c.createdAt) conv.lastActivityAt = c.createdAt;
      out.conversations.push(conv.id);
    }
    for (const f of seed.files || []) out.files.push(addFile(ws, f).fileId);
    const touched = new Set();
    for (const m of seed.messages || []) {
      const c = ws.conversations.get(m.convId);
      const sender = ws.users.get(m.senderId);
      if (!c || !sender) throw new Error(`message needs an existing convId and senderId (${m.convId}, ${m.senderId})`);
      const count = m.count ?? 1;
      for (let i = 1; i <= count; i++) {
        const sentAt = m.sentAt ? Date.parse(m.sentAt) + (i - 1) * 1000 : m.minutesAgo !== undefined ? Date.now() - (m.minutesAgo * MIN) + (i - 1) * 1000 : undefined;
        const text = count > 1 ? `${m.text ?? 'Mesaj'} ${i}` : m.text;
        const msg = ws.appendMessage(c, sender, {
          type: m.type || (m.fileId ? fileType(ws, m.fileId) : 'text'), text, fileId: m.fileId, mentions: m.mentions, replyTo: m.replyTo,
          clientMessageId: m.clientMessageId, system: m.system, sentAt,
        });
        if (m.id && count === 1) {
          msg.id = m.id;
          const f = m.fileId && ws.files.get(m.fileId);
          if (f) f.messageId = m.id;
        }
        out.messages.push({ id: msg.id, seq: msg.seq, convId: c.id });
      }
      touched.add(c);
    }
    for (const c of touched) {
      const last = c.messages[c.messages.length - 1];
      if (last) c.lastActivityAt = last.sentAt;
    }
    for (const c of seed.conversations || []) {
      if (!c.readAll) continue;
      const conv = ws.conversations.get(c.id);
      for (const m of conv.members.values()) {
        const leave = (c.unreadFor || {})[m.userId];
        const upTo = Math.max(0, conv.lastSeq - (leave ?? 0));
        if (upTo > m.lastReadSeq || leave !== undefined) {
          // Sending marked the senders' own messages read; the seed's positions win.
          m.lastReadSeq = upTo;
          m.readMarks = m.readMarks.filter((k) => k.upTo <= upTo);
          m.readMarks.push({ upTo, at: Date.now() });
        }
        if (conv.lastSeq > m.lastDeliveredSeq) {
          m.lastDeliveredSeq = conv.lastSeq;
          m.deliveredMarks.push({ upTo: conv.lastSeq, at: Date.now() });
        }
      }
    }
    for (const t of seed.tasks || []) {
      const creator = ws.users.get(t.createdBy);
      const quiet = { silent: !!t.silent };
      const task = ws.createTask(creator, t.convId, { title: t.title, dueDate: t.dueDate, assigneeUserId: t.assigneeUserId, clientTaskId: t.clientTaskId }, quiet);
      if (t.status === 'done') ws.setTaskStatus(creator, task.id, { to: 'done' }, quiet);
      if (t.description) ws.patchTask(creator, task.id, { description: t.description });
      out.tasks.push(task.id);
    }
    for (const inv of seed.invites || []) out.invites.push(ws.addInvite(inv).token);
    for (const h of seed.callHistory || []) ws.addCallHistory(h.userId, h.entry);
  } finally {
    ws.seeding = false;
  }
  return out;
}

function fileType(ws, fileId) {
  const f = ws.files.get(fileId);
  return f && /^image\//.test(f.mime) ? 'image' : 'file';
}

// ---------- the state tests start from ----------

export const TEST_PASSWORD = 'Parola123!';

export function seedTest(ws) {
  const now = Date.now();
  applySeed(ws, {
    tenants: [
      { slug: 'acme', name: 'Acme A.Ş.' },
      { slug: 'beta', name: 'Beta Ltd.' },
      { slug: 'other', name: 'Öteki Kurum' },
      { slug: 'suspended', name: 'Askıdaki Kurum', suspended: true },
    ],
    users: [
      { tenant: 'acme', userId: 'u-alice', email: 'alice@acme.test', password: TEST_PASSWORD, name: 'Alice Aksoy', title: 'Proje Yöneticisi', department: 'Ürün' },
      { tenant: 'acme', userId: 'u-bob', email: 'bob@acme.test', password: TEST_PASSWORD, name: 'Bora Bulut', title: 'Geliştirici', department: 'Yazılım' },
      { tenant: 'acme', userId: 'u-carol', email: 'carol@acme.test', password: TEST_PASSWORD, name: 'Ceren Çınar', title: 'Tasarımcı', department: 'Tasarım' },
      { tenant: 'acme', userId: 'u-dave', email: 'dave@acme.test', password: TEST_PASSWORD, name: 'Davut Demir', disabled: true },
      { tenant: 'beta', userId: 'u-erin', email: 'erin@beta.test', password: TEST_PASSWORD, name: 'Eren Ekin' },
      { tenant: 'other', userId: 'u-olga', email: 'olga@other.test', password: TEST_PASSWORD, name: 'Olcay Oral' },
      { tenant: 'suspended', userId: 'u-sam', email: 'sam@suspended.test', password: TEST_PASSWORD, name: 'Selim Sarı' },
    ],
    conversations: [
      { id: 'c-ab', tenant: 'acme', type: 'direct', memberIds: ['u-alice', 'u-bob'], createdAt: now - 60 * MIN },
      { id: 'c-team', tenant: 'acme', type: 'group', name: 'Proje Ekibi', memberIds: ['u-alice', 'u-bob', 'u-carol'], admins: ['u-alice'], createdAt: now - 50 * MIN },
    ],
    messages: [
      { convId: 'c-ab', senderId: 'u-alice', text: 'Merhaba Bora', minutesAgo: 30 },
      { convId: 'c-ab', senderId: 'u-bob', text: 'Merhaba Alice, nasılsın?', minutesAgo: 29 },
      { convId: 'c-ab', senderId: 'u-alice', text: 'İyiyim, teşekkürler.', minutesAgo: 28 },
      { convId: 'c-team', senderId: 'u-alice', type: 'system', system: { kind: 'group_created', params: { actorName: 'Alice Aksoy', actorUserId: 'u-alice', name: 'Proje Ekibi' } }, minutesAgo: 50 },
      { convId: 'c-team', senderId: 'u-carol', text: 'Tasarımlar hazır.', minutesAgo: 20 },
      { convId: 'c-team', senderId: 'u-bob', text: 'Harika, bakıyorum.', minutesAgo: 19 },
    ],
    invites: [
      { token: 'inv-acme-new', tenant: 'acme', email: 'new@acme.test', name: 'Yeni Kişi' },
      { token: 'inv-acme-used', tenant: 'acme', email: 'used@acme.test', name: 'Kullanılmış Davet', used: true },
      { token: 'inv-acme-expired', tenant: 'acme', email: 'late@acme.test', name: 'Geç Kalan', expiresAt: now - 1000 },
    ],
  });
}

// ---------- demo workspace ----------

export const DEMO_PASSWORD = 'Demo1234!';
const DEMO_USERS = [
  { userId: 'u-ayse', email: 'ayse@demo.test', name: 'Ayşe Yılmaz', title: 'Ürün Yöneticisi', department: 'Ürün', location: 'İstanbul', extension: '1001', hue: 340, statusMessage: 'Sprint planlamasında' },
  { userId: 'u-mehmet', email: 'mehmet@demo.test', name: 'Mehmet Demir', title: 'Yazılım Geliştirici', department: 'Yazılım', location: 'Ankara', extension: '1002', hue: 210 },
  { userId: 'u-zeynep', email: 'zeynep@demo.test', name: 'Zeynep Kaya', title: 'Arayüz Tasarımcısı', department: 'Tasarım', location: 'İzmir', extension: '1003', hue: 150 },
  { userId: 'u-can', email: 'can@demo.test', name: 'Can Öztürk', title: 'Satış Müdürü', department: 'Satış', location: 'İstanbul', extension: '1004', hue: 30 },
  { userId: 'u-elif', email: 'elif@demo.test', name: 'Elif Şahin', title: 'İnsan Kaynakları Uzmanı', department: 'İK', location: 'Bursa', extension: '1005', hue: 270 },
];
const BOT = { userId: 'u-asistan', email: 'asistan@demo.test', name: 'Varnela Asistan', title: 'Otomatik yanıt', department: 'Sistem', hue: 190, bot: true };

export function seedDemo(ws) {
  const now = Date.now();
  const hist = [];
  const lines = [
    ['u-mehmet', 'Günaydın! Yeni sürümün derlemesi tamamlandı.'],
    ['u-ayse', 'Süper, test ortamına alabilir miyiz?'],
    ['u-mehmet', 'Evet, öğleden sonra yüklüyorum.'],
    ['u-ayse', 'Bildirim ayarlarındaki hatayı da kapattın mı?'],
    ['u-mehmet', 'Kapattım, açıklamasını görev kartına yazdım.'],
  ];
  for (let i = 0; i < 60; i++) {
    const [who, text] = lines[i % lines.length];
    hist.push({ convId: 'c-ayse-mehmet', senderId: who, text: i < 55 ? `${text} (#${i + 1})` : text, minutesAgo: 3 * 24 * 60 - i * 70 });
  }
  const photo = gradientPng(320, 200, [255, 120, 90], [60, 90, 200]);
  applySeed(ws, {
    tenants: [{ slug: 'demo', name: 'Demo Şirketi', host: 'demo.varnela.test' }],
    users: [...DEMO_USERS, BOT].map((u) => ({ tenant: 'demo', password: DEMO_PASSWORD, avatar: { hue: u.hue }, ...u })),
    conversations: [
      { id: 'c-ayse-mehmet', tenant: 'demo', type: 'direct', memberIds: ['u-ayse', 'u-mehmet'], createdAt: now - 4 * 24 * 60 * MIN, readAll: true, unreadFor: { 'u-ayse': 3 } },
      { id: 'c-ayse-zeynep', tenant: 'demo', type: 'direct', memberIds: ['u-ayse', 'u-zeynep'], createdAt: now - 2 * 24 * 60 * MIN, readAll: true },
      { id: 'c-ayse-asistan', tenant: 'demo', type: 'direct', memberIds: ['u-ayse', 'u-asistan'], createdAt: now - 24 * 60 * MIN, readAll: true },
      { id: 'c-urun', tenant: 'demo', type: 'group', name: 'Ürün Ekibi', memberIds: ['u-ayse', 'u-mehmet', 'u-zeynep', 'u-can'], admins: ['u-ayse'], createdAt: now - 5 * 24 * 60 * MIN, readAll: true, unreadFor: { 'u-ayse': 3 } },
      { id: 'c-genel', tenant: 'demo', type: 'group', name: 'Genel', memberIds: ['u-ayse', 'u-mehmet', 'u-zeynep', 'u-can', 'u-elif'], admins: ['u-elif'], createdAt: now - 10 * 24 * 60 * MIN, readAll: true },
    ],
    files: [
      { fileId: 'f-ekran', tenant: 'demo', ownerId: 'u-zeynep', name: 'yeni-ana-ekran.png', mime: 'image/png', data: photo, width: 320, height: 200 },
      { fileId: 'f-plan', tenant: 'demo', ownerId: 'u-ayse', name: 'yol-haritasi.pdf', mime: 'application/pdf', data: simplePdf('Yol haritasi - 2027 ilk ceyrek') },
      { fileId: 'f-notlar', tenant: 'demo', ownerId: 'u-mehmet', name: 'surum-notlari.txt', mime: 'text/plain', content: 'Sürüm 1.5.0\n- Bildirim ayarları düzeltildi\n- Görevler sekmesi hızlandı\n' },
    ],
    messages: [
      ...hist,
      { convId: 'c-ayse-zeynep', senderId: 'u-zeynep', text: 'Ana ekranın yeni hâli böyle:', minutesAgo: 2 * 24 * 60 - 10 },
      { convId: 'c-ayse-zeynep', senderId: 'u-zeynep', fileId: 'f-ekran', text: '', minutesAgo: 2 * 24 * 60 - 9 },
      { convId: 'c-ayse-zeynep', senderId: 'u-ayse', text: 'Renkler çok iyi olmuş 👏', minutesAgo: 2 * 24 * 60 - 5 },
      { convId: 'c-ayse-asistan', senderId: 'u-asistan', text: 'Merhaba! Ben Varnela Asistan. Bana yazdığınız her mesaja yanıt veririm.', minutesAgo: 24 * 60 },
      { convId: 'c-genel', senderId: 'u-elif', type: 'system', system: { kind: 'group_created', params: { actorName: 'Elif Şahin', actorUserId: 'u-elif', name: 'Genel' } }, minutesAgo: 10 * 24 * 60 },
      { convId: 'c-genel', senderId: 'u-elif', text: 'Cuma günü ofiste kahvaltı var, herkes davetli ☕', minutesAgo: 26 * 60 },
      { convId: 'c-genel', senderId: 'u-can', text: 'Ben simit getiriyorum!', minutesAgo: 25 * 60 },
      { convId: 'c-urun', senderId: 'u-ayse', type: 'system', system: { kind: 'group_created', params: { actorName: 'Ayşe Yılmaz', actorUserId: 'u-ayse', name: 'Ürün Ekibi' } }, minutesAgo: 5 * 24 * 60 },
      { convId: 'c-urun', senderId: 'u-ayse', fileId: 'f-plan', text: 'Yol haritasının son hâli', minutesAgo: 6 * 60 },
      { convId: 'c-urun', senderId: 'u-mehmet', fileId: 'f-notlar', text: '', minutesAgo: 3 * 60 },
      { convId: 'c-urun', senderId: 'u-can', text: 'Müşteri sunumu perşembe 14:00’te.', minutesAgo: 90 },
      { convId: 'c-urun', senderId: 'u-mehmet', text: '@Ayşe Yılmaz sunumdan önce demoyu birlikte deneyelim mi?', mentions: [{ userId: 'u-ayse', offset: 0, length: 12 }], minutesAgo: 40 },
    ],
    tasks: [
      { convId: 'c-urun', createdBy: 'u-can', title: 'Müşteri sunumunu hazırla', assigneeUserId: 'u-ayse', dueDate: new Date(now + 2 * 24 * 3600 * 1000).toISOString().slice(0, 10), silent: true },
      { convId: 'c-urun', createdBy: 'u-ayse', title: 'Bildirim hatasını test et', assigneeUserId: 'u-mehmet', dueDate: new Date(now + 24 * 3600 * 1000).toISOString().slice(0, 10), description: 'Ayarlar penceresinden sesi kapatıp açarak dene.', silent: true },
      { convId: 'c-urun', createdBy: 'u-zeynep', title: 'Simge setini güncelle', assigneeUserId: 'u-zeynep', status: 'done', silent: true },
    ],
    callHistory: [
      { userId: 'u-ayse', entry: { callId: 'call-demo-1', direction: 'in', outcome: 'missed', media: 'audio', kind: 'p2p', startedAt: new Date(now - 5 * 60 * MIN).toISOString(), durationSeconds: 0, peer: { userId: 'u-can', name: 'Can Öztürk', title: 'Satış Müdürü' }, peerNumber: null, toLabel: null } },
      { userId: 'u-ayse', entry: { callId: 'call-demo-2', direction: 'out', outcome: 'answered', media: 'video', kind: 'p2p', startedAt: new Date(now - 26 * 60 * MIN).toISOString(), durationSeconds: 754, peer: { userId: 'u-mehmet', name: 'Mehmet Demir', title: 'Yazılım Geliştirici' }, peerNumber: null, toLabel: null } },
    ],
  });
  const urun = ws.conversations.get('c-urun');
  urun.lastActivityAt = urun.messages[urun.messages.length - 1].sentAt;
}

export function demoCredentialsText(server) {
  const host = server.hostFor('demo');
  return [
    '',
    'Varnela demo workspace is running.',
    `  workspace host : ${host}`,
    `  sign in as     : ${DEMO_USERS[0].email}  /  ${DEMO_PASSWORD}`,
    `  other users    : ${DEMO_USERS.slice(1).map((u) => u.email).join(', ')} (same password)`,
    `  bot            : ${BOT.name} answers in its conversation, and in groups when mentioned`,
    `  control channel: http://127.0.0.1:${server.controlPort}`,
    '',
  ].join('\n');
}

// The demo's bot: reads what it is sent, shows typing, then answers.
export function startDemoBot(ws, rt) {
  const timers = new Set();
  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };
  const bots = () => [...ws.users.values()].filter((u) => u.bot);
  ws.onMessage = (c, msg) => {
    if (ws.seeding) return;
    for (const bot of bots()) {
      if (!c.members.has(bot.userId) || msg.senderId === bot.userId) continue;
      const sender = ws.users.get(msg.senderId);
      if (!sender || sender.bot) continue;
      if (c.type === 'group' && !(msg.mentions || []).some((m) => m.userId === bot.userId)) continue;
      const m = c.members.get(bot.userId);
      later(300, () => ws.markPosition(c, m, 'read', msg.seq));
      later(500, () => rt.typing(null, bot, { convId: c.id }, true));
      later(1300, () => {
        rt.typing(null, bot, { convId: c.id }, false);
        ws.appendMessage(c, bot, { text: botReply(ws, sender, msg) });
      });
    }
  };
  return {
    stop() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      ws.onMessage = null;
    },
  };
}

function botReply(ws, sender, msg) {
  const first = sender.name.split(' ')[0];
  const text = (msg.text || '').trim();
  if (msg.fileId) {
    const f = ws.files.get(msg.fileId);
    return `“${f ? f.name : 'dosya'}” dosyasını aldım, teşekkürler ${first}.`;
  }
  if (/(^|[^\p{L}])(merhaba|selam|günaydın|hello|hi)($|[^\p{L}])/u.test(text.toLocaleLowerCase('tr'))) {
    return `Merhaba ${first}! Bana bir şey yazın, hemen yanıtlayayım.`;
  }
  const time = new Date().toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' });
  return `“${text.length > 200 ? `${text.slice(0, 200)}…` : text}” mesajınızı aldım (saat ${time}).`;
}
