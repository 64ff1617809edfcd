import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n, i18n } from '../i18n';
import { toCoreMessage } from '../realtime';
import { toCacheRow } from '../cache';
import {
  coreToViewMessage,
  deliveryState,
  formatSize,
  initialsOf,
  insertBySeq,
  mergeViewMessage,
  messagePreviewText,
  paletteColor,
  serverPreviewText,
  sortBySeq,
  systemEventText,
  toChatItem,
  viewToCoreMessage,
  durationText,
  listTime,
  type ChatItem,
  type ViewMessage,
} from './models';
import { core, ME } from './testSupport';

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  await i18n.changeLanguage('tr');
});

const wire = (overrides: Record<string, unknown> = {}) => ({
  id: 'm1',
  conversationId: 'c1',
  seq: 5,
  senderId: 'u-peer',
  senderName: 'Bora Bilgin',
  type: 'text',
  text: 'merhaba',
  replyTo: null,
  file: null,
  sentAt: '2026-12-15T10:00:00.000Z',
  clientMessageId: null,
  editedAt: null,
  deletedAt: null,
  forwardOf: null,
  forwardedFrom: null,
  reactions: null,
  system: null,
  mentions: null,
  ...overrides,
});

// A REST record as the view shows it: through its core message, as every path takes it.
const view = (w: ReturnType<typeof wire>, chat?: ChatItem) => coreToViewMessage(toCoreMessage(w), ME.userId, chat);

describe('mappings', () => {
  it('an empty or missing wire text is an empty core body and no text on the view row', () => {
    expect(toCoreMessage(wire({ text: '' })).body).toBe('');
    expect(toCoreMessage(wire({ text: null })).body).toBe('');
    expect(view(wire({ text: '' })).text).toBeUndefined();
    expect(coreToViewMessage(core(1, { body: '' }), ME.userId).text).toBeUndefined();
  });

  it('shows an image sent as a file as an image, also after a round trip through the cache', () => {
    const v = view(wire({ type: 'file', file: { fileId: 'f1', name: 'a.png', sizeBytes: 10, mime: 'image/png' } }));
    expect(v.img).toMatchObject({ fileId: 'f1', label: 'a.png', sizeBytes: 10 });
    expect(v.file).toBeUndefined();
    expect(viewToCoreMessage('c1', { ...v, in: false }, ME).extraData.file).toMatchObject({ sizeBytes: 10 });
    const back = viewToCoreMessage('c1', { ...v, in: false, img: { fileId: 'f1', color: '#000' } }, ME);
    expect(back.extraData.file).toEqual({ fileId: 'f1', name: 'Görsel', sizeBytes: 0, mime: 'image/*' });
    expect(coreToViewMessage(back, ME.userId).img?.fileId).toBe('f1');
  });

  it('stamps my message from the receipt positions of a given chat, and "sent" without one', () => {
    const c = toChatItem({ id: 'c1', type: 'direct', minDeliveredSeq: 5, minReadSeq: 4 }, ME.userId);
    expect(view(wire({ senderId: ME.userId, seq: 4 }), c).state).toBe('read');
    expect(view(wire({ senderId: ME.userId, seq: 5 }), c).state).toBe('delivered');
    expect(view(wire({ senderId: ME.userId, seq: 6 }), c).state).toBe('sent');
    expect(view(wire({ senderId: ME.userId })).state).toBe('sent');
    expect(view(wire({ senderId: ME.userId, seq: 0 }), c).state).toBe('sent');
    expect(view(wire(), c).state).toBeUndefined();
    expect(deliveryState(4, c)).toBe('read');
  });

  it('merges an update: text carries its mentions, missing fields keep the stored ones', () => {
    const stored: ViewMessage = {
      id: 'm1',
      seq: 1,
      in: true,
      senderId: 'u',
      text: 'a @x',
      mentions: [{ userId: 'x', offset: 2, length: 2 }],
      time: '',
      sentAt: '',
      reactions: [{ emoji: '👍', count: 1, mine: false }],
    };
    expect(mergeViewMessage(stored, { ...stored, text: undefined, mentions: undefined, editedAt: 't' })).toMatchObject({
      text: 'a @x',
      mentions: stored.mentions,
      editedAt: 't',
    });
    const edited = mergeViewMessage(stored, { id: 'm1', in: true, senderId: 'u', time: '', sentAt: '', text: 'b' });
    expect(edited.text).toBe('b');
    expect(edited.mentions).toBeUndefined();
  });

  it('a deletion takes the text, mentions, reactions, quote and file out of the merged row', () => {
    const stored: ViewMessage = {
      id: 'm1',
      seq: 1,
      in: true,
      senderId: 'u',
      text: 'secret',
      time: '',
      sentAt: '',
      mentions: [{ userId: 'x', offset: 0, length: 1 }],
      reactions: [{ emoji: '👍', count: 2, mine: true }],
      reply: { id: 'm0', text: 'quoted secret' },
      file: { fileId: 'f', name: 'secret.pdf', size: '1 KB' },
    };
    const merged = mergeViewMessage(stored, {
      id: 'm1',
      in: true,
      senderId: 'u',
      time: '',
      sentAt: '',
      deletedAt: '2026-12-15T11:00:00Z',
    });
    expect(merged).toEqual({
      id: 'm1',
      seq: 1,
      in: true,
      senderId: 'u',
      time: '',
      sentAt: '',
      deletedAt: '2026-12-15T11:00:00Z',
    });
  });

  it('a deleted message gives an empty, unsearchable cache row; no seq gives no row', () => {
    const row = toCacheRow(core(3, { deletedAt: '2026-12-15T11:00:00Z', body: 'gizli' }));
    expect(row).toMatchObject({ body: '', bodyNorm: '', deleted: true });
    expect(toCacheRow(core(0))).toBeNull();
    expect(
      toCacheRow(
        core(4, {
          type: 'file',
          body: 'caption',
          extraData: {
            senderName: 'B',
            file: {
              fileId: 'f',
              name: 'Rapor.PDF',
              sizeBytes: 1,
              mime: 'application/pdf',
              voice: null,
              durationMs: null,
              waveform: null,
            },
          },
        }),
      ),
    ).toMatchObject({ body: 'Rapor.PDF', bodyNorm: 'rapor.pdf' });
    expect(toCacheRow(core(5, { body: 'IŞIK İzmir' }))?.bodyNorm).toBe('ışık izmir');
  });

  it('maps a REST record to a core message and back to a view row without losing the quote', () => {
    const c = toCoreMessage(
      wire({ replyTo: { messageId: 'm0', senderName: 'Can', preview: 'önceki', hidden: false } }),
    );
    expect(c.replyTo).toBe('m0');
    expect(coreToViewMessage(c, ME.userId).reply).toEqual({ id: 'm0', name: 'Can', text: 'önceki' });
  });
});

describe('texts', () => {
  it.each([
    [{ lastMessage: null, type: 'group' }, 'Grup oluşturuldu'],
    [{ lastMessage: null, type: 'direct' }, 'Yeni sohbet'],
    [{ type: 'direct', lastMessage: { senderId: ME.userId, type: 'file', preview: 'rapor.pdf' } }, 'Siz: 📄 rapor.pdf'],
    [
      { type: 'group', lastMessage: { senderId: 'u2', senderName: 'Can Demir', type: 'text', preview: 'selam' } },
      'Can: selam',
    ],
    [{ type: 'direct', lastMessage: { senderId: 'u2', type: 'system', preview: 'not json' } }, 'not json'],
    [
      {
        type: 'group',
        lastMessage: {
          senderId: 'u2',
          type: 'system',
          preview: JSON.stringify({ kind: 'member_left', params: { actorName: 'Can' } }),
        },
      },
      'Can gruptan ayrıldı',
    ],
    [{ type: 'direct', lastMessage: { senderId: 'u2', type: 'image', preview: 'x.png' } }, 'Görsel'],
    [{ type: 'direct', lastMessage: { senderId: 'u2', type: 'file', preview: '🎤 0:12' } }, '🎤 0:12'],
  ])('serverPreviewText %#', (record, expected) => {
    expect(serverPreviewText(record, ME.userId)).toBe(expected);
  });

  it('previews view messages from the localisation texts, deleted ones too', () => {
    const v: ViewMessage = { id: 'm', in: false, senderId: ME.userId, time: '', sentAt: '', text: 'hi' };
    expect(messagePreviewText(v, true)).toBe('Siz: hi');
    expect(messagePreviewText({ ...v, deletedAt: 't' }, false, 'Can Demir')).toBe('Can: Bu mesaj silindi');
    expect(messagePreviewText({ ...v, file: { name: 'a.pdf', size: '' } }, false)).toBe('📄 a.pdf');
    expect(messagePreviewText({ ...v, file: { name: 'Sesli mesaj.m4a', size: '', voice: true } }, true)).toBe(
      'Siz: 🎤 Sesli mesaj',
    );
    expect(messagePreviewText({ ...v, system: { kind: 'missed_call', params: { media: 'video' } } }, true)).toBe(
      'Cevapsız görüntülü arama',
    );
    i18n.changeLanguage('en');
    expect(messagePreviewText({ ...v, deletedAt: 't' }, true)).not.toContain('Siz');
    i18n.changeLanguage('tr');
  });

  // Every kind, word for word with its title, actor and target filled in.
  it.each([
    ['group_created', { actorName: 'Ali', name: 'Ekip' }, 'Ali "Ekip" grubunu oluşturdu'],
    ['group_created', { byName: 'Ali' }, 'Ali grubu oluşturdu'],
    ['group_renamed', { actorName: 'Ali', name: 'Ekip' }, 'Ali grup adını "Ekip" yaptı'],
    ['group_avatar_changed', { action: 'removed' }, 'Bir yönetici grup fotoğrafını kaldırdı'],
    ['member_added', {}, 'Bir yönetici, bir üye kişisini ekledi'],
    ['member_removed', { actorName: 'Ali', memberName: 'Can' }, 'Ali, Can kişisini gruptan çıkardı'],
    ['member_left', {}, 'Bir üye gruptan ayrıldı'],
    ['admin_revoked', { actorName: 'Ali', targetName: 'Can' }, 'Ali, Can kişisinin yöneticiliğini aldı'],
    ['call_ended', { media: 'audio', durationSeconds: 'x' }, 'Sesli arama · 00:00'],
    ['missed_call', { media: 'video' }, 'Cevapsız görüntülü arama'],
    ['task_created', { actorName: 'Ali', title: 'T' }, 'Ali bir görev oluşturdu: "T"'],
    [
      'task_created_assigned',
      { actorName: 'Ali', targetName: 'Can', title: 'T' },
      'Ali, Can kişisine görev atadı: "T"',
    ],
    [
      'task_assigned',
      { actorName: 'Ali', actorUserId: 'u1', targetUserId: 'u1', title: 'T' },
      'Ali "T" görevini üstlendi',
    ],
    [
      'task_assigned',
      { actorName: 'Ali', actorUserId: 'u1', targetUserId: 'u2', targetName: 'Can', title: 'T' },
      'Ali, "T" görevini Can kişisine atadı',
    ],
    ['task_unassigned', { actorName: 'Ali', title: 'T' }, 'Ali, "T" görevinin atamasını kaldırdı'],
    ['task_completed', { actorName: 'Ali', title: 'T' }, 'Ali "T" görevini tamamladı'],
    ['task_reopened', { actorName: 'Ali', title: 'T' }, 'Ali "T" görevini yeniden açtı'],
    ['whatever', {}, 'Sohbet güncellendi'],
  ])('systemEventText %s', (kind, params, expected) => {
    expect(systemEventText(kind, params)).toBe(expected);
  });
});

describe('formatting', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '2 KB'],
    [2621440, '2,5 MB'],
    [undefined, '—'],
    [Number.NaN, '—'],
  ])('formatSize %s', (bytes, expected) => expect(formatSize(bytes)).toBe(expected));

  it.each([
    ['  ılgaz   deniz  kaya ', 'ID'],
    ['ali', 'A'],
    ['', '?'],
    ['   ', '?'],
  ])('initialsOf %j', (name, expected) => expect(initialsOf(name)).toBe(expected));

  it('colours an id from its hash and writes durations as mm:ss', () => {
    expect(paletteColor('f1')).toBe(paletteColor('f1'));
    expect(['#6BAAB0', '#2E97A0', '#178A93', '#9CC7CB', '#116E77', '#0E5361']).toContain(paletteColor('abc'));
    expect(durationText(125)).toBe('02:05');
    expect(durationText(3725)).toBe('62:05');
  });

  it('writes yesterday and an empty text for an invalid time', () => {
    const now = new Date(2026, 11, 16, 9, 0);
    expect(listTime(new Date(2026, 11, 15, 23, 0).toISOString(), now)).toBe('Dün');
    expect(listTime('nope', now)).toBe('');
  });

  it('sorts by seq with unsequenced rows last and inserts after equal keys', () => {
    const rows = [{ id: 'a' }, { id: 'b', seq: 2 }, { id: 'c', seq: 1 }];
    expect(sortBySeq(rows).map((r) => r.id)).toEqual(['c', 'b', 'a']);
    const list = sortBySeq(rows);
    insertBySeq(list, { id: 'd', seq: 2 });
    expect(list.map((r) => r.id)).toEqual(['c', 'b', 'd', 'a']);
  });
});

describe('chat items', () => {
  it('names my notes, groups and peers, and keeps absent flags absent', () => {
    expect(toChatItem({ id: 'c', type: 'direct', peer: { userId: ME.userId, name: 'Ayşe' } }, ME.userId).name).toBe(
      'Not Defteri',
    );
    expect(toChatItem({ id: 'c', type: 'group', group: { name: '' } }, ME.userId).name).toBe('Grup');
    const item = toChatItem(
      { id: 'c', type: 'direct', peer: { userId: 'u2', name: 'Can' }, pinned: false, muted: true, historyFromSeq: 0 },
      ME.userId,
    );
    expect(item).toMatchObject({ name: 'Can', initials: 'C', muted: true, peerUserId: 'u2' });
    expect('pinned' in item).toBe(false);
    expect('historyFromSeq' in item).toBe(false);
  });
});
