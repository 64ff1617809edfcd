// The main window on the test backend with a filled store, for browser tests and screenshots
// (?lang=tr|en|fr|ru&theme=light|dark&scene=list|chat|mention|emoji|booting|tasks|history).
import '../../ui/assets/fonts.css';
import { createRoot } from 'react-dom/client';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { initI18n } from '../../i18n';
import { ThemeProvider, applyFixedColours } from '../../ui/theme';
import { getState, setState, type ChatItem, type TaskRecord, type ViewMessage } from '../../store';
import { api } from '../../session';
import { MainWindow } from '../../windows/main/MainWindow';

declare global {
  interface Window {
    __mainStore?: { getState: typeof getState; setState: typeof setState };
    __fixture?: { older: (count: number) => void; incoming: (text: string) => void; own: (text: string) => void };
    /** The cursors of the tasks tab's page requests (null: the first page). */
    __taskPages?: (string | null)[];
    /** The seqs the older-message page requests asked before. */
    __olderPages?: (number | undefined)[];
  }
}

const query = new URLSearchParams(location.search);
const lang = query.get('lang') ?? 'tr';
const theme = query.get('theme') ?? 'light';
const scene = query.get('scene') ?? 'chat';

const backend = createTestBackend({
  label: 'main',
  handlers: {
    settings_get: () => null,
    settings_set: () => null,
    main_pong: () => null,
    os_lock_state: () => false,
    'plugin:deep-link|get_current': () => null,
  },
});
window.__VARNELA_TEST__ = backend;
setBackend(backend);
localStorage.setItem('varnela.settings', JSON.stringify({ language: lang, themeMode: theme }));

const now = Date.now();
const iso = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toISOString();
const hhmm = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toTimeString().slice(0, 5);

const chat = (id: string, name: string, extra: Partial<ChatItem>): ChatItem => ({
  id,
  type: 'direct',
  name,
  initials: name
    .split(' ')
    .map((w) => w[0])
    .join('')
    .slice(0, 2)
    .toLocaleUpperCase('tr-TR'),
  avatarUrl: null,
  unread: 0,
  last: '',
  time: '',
  lastSeq: 10,
  myLastReadSeq: 10,
  minDeliveredSeq: 10,
  minReadSeq: 8,
  ...extra,
});

const chats: ChatItem[] = [
  chat('c_team', 'Ürün Ekibi', {
    type: 'group',
    group: true,
    members: 6,
    unread: 3,
    unreadMention: true,
    last: 'Deniz: @Alice sürüm notlarına bakar mısın?',
    time: hhmm(3),
    lastActivityAt: iso(3),
    lastSeq: 64,
    myLastReadSeq: 61,
  }),
  chat('c_bora', 'Bora Bilgin', {
    peerUserId: 'u_bora',
    online: true,
    status: 'available',
    unread: 2,
    last: 'Tamam, akşam bakarım',
    time: hhmm(12),
    lastActivityAt: iso(12),
  }),
  chat('c_ops', 'Operasyon', {
    type: 'group',
    group: true,
    members: 12,
    last: 'Siz: Yedekler tamamlandı',
    time: hhmm(45),
    lastActivityAt: iso(45),
  }),
  chat('c_cem', 'Cem Yıldız', {
    peerUserId: 'u_cem',
    markedUnread: true,
    last: 'Sunumu gönderdim',
    time: 'Dün',
    lastActivityAt: iso(60 * 20),
  }),
  chat('c_ece', 'Ece Kara', {
    peerUserId: 'u_ece',
    pinned: true,
    favorite: true,
    last: 'Görüşürüz 👋',
    time: 'Pzt',
    lastActivityAt: iso(60 * 70),
  }),
  chat('c_fin', 'Finans', {
    type: 'group',
    group: true,
    muted: true,
    members: 4,
    last: 'Fatura onaylandı',
    time: '12.12',
    lastActivityAt: iso(60 * 100),
  }),
  chat('c_old', 'Eski Proje', {
    type: 'group',
    group: true,
    archived: true,
    unread: 1,
    last: 'Arşiv',
    time: '01.11',
    lastActivityAt: iso(60 * 400),
  }),
];

const m = (id: string, seq: number, minutesAgo: number, extra: Partial<ViewMessage>): ViewMessage => ({
  id,
  seq,
  in: true,
  senderId: 'u_deniz',
  who: 'Deniz Aydın',
  time: hhmm(minutesAgo),
  sentAt: iso(minutesAgo),
  ...extra,
});
const own = { in: false, senderId: 'u_alice', who: undefined, state: 'read' as const };

let seq = 64;
const teamMsgs: ViewMessage[] = [
  m('m50', 50, 60 * 49, { text: 'Sabah toplantısı 10:00’da, oda 3.' }),
  m('m51', 51, 60 * 48.9, { ...own, text: 'Geliyorum 👍' }),
  m('m52', 52, 60 * 26, { senderId: 'u_bora', who: 'Bora Bilgin', text: 'Dün akşamki yayın sorunsuz geçti.' }),
  m('m53', 53, 60 * 25.9, {
    senderId: 'u_bora',
    who: 'Bora Bilgin',
    text: 'Kayıtlar şurada: acme.test/kayitlar/2026-12',
    reactions: [
      { emoji: '🎉', count: 3, mine: true },
      { emoji: '👍', count: 1, mine: false },
    ],
  }),
  m('m54', 54, 60 * 25.8, { ...own, text: 'Harika, teşekkürler!', editedAt: iso(60 * 25.7) }),
  m('m55', 55, 60 * 25.5, { deletedAt: iso(60 * 25.4) }),
  m('m56', 56, 60 * 25, { system: { kind: 'member_joined', params: { name: 'Cem Yıldız' } } }),
  m('m58', 58, 50, { ...own, text: 'Bugün sürüm çıkıyor mu?' }),
  m('m59', 59, 49, { ...own, text: 'Test raporu hazır.', file: undefined }),
  m('m60', 60, 40, { file: { fileId: 'f1', name: 'surum-notlari-1.5.pdf', size: '284 KB', mime: 'application/pdf' } }),
  m('m61', 61, 38, {
    senderId: 'u_cem',
    who: 'Cem Yıldız',
    text: 'Ben de bakıyorum.',
    reply: { id: 'm58', name: 'Siz', text: 'Bugün sürüm çıkıyor mu?' },
  }),
  m('m62', 62, 5, {
    text: '@Alice Aksoy sürüm notlarına bakar mısın? <b>bu kalın değil</b>',
    mentions: [{ userId: 'u_alice', offset: 0, length: 12 }],
  }),
  m('m63', 63, 4, { text: '@patron bu da bahsetme değil', mentions: [{ userId: 'u_bora', offset: 0, length: 7 }] }),
  m('m64', 64, 3, { img: { fileId: 'f2', color: '#3B7F8A', label: 'ekran.png' } }),
];

// The tasks tab's scene: 3,000 open tasks, the newest first as the server pages them: a first page
// of 2,500 across four chats and a second of 500 older ones in a fifth, so that the list is far
// longer than the view and still has a page to read.
const TASKS = Array.from({ length: 3000 }, (_, i): TaskRecord => ({
  id: `t${i}`,
  conversationId: i < 2500 ? chats[i % 4].id : chats[4].id,
  title: `Görev ${i}`,
  status: 'open',
  createdAt: iso(i),
  createdBy: 'u_bora',
  assignee: { userId: 'u_alice' },
}));
window.__taskPages = [];
if (scene === 'tasks') {
  api.meTaskCounts = async () => ({ changedSince: 0, serverTime: new Date().toISOString() });
  api.meTasks = async (options = {}) => {
    const cursor = typeof options.cursor === 'string' ? options.cursor : null;
    window.__taskPages!.push(cursor);
    return cursor ? { items: TASKS.slice(2500), nextCursor: null } : { items: TASKS.slice(0, 2500), nextCursor: 'p2' };
  };
}

// The history scene: the team chat's history is not all listed, and its older pages are empty.
window.__olderPages = [];
if (scene === 'history')
  api.messages = async (_id, options = {}) => {
    window.__olderPages!.push(options.beforeSeq);
    return { items: [], hasMore: false };
  };

function fill(): void {
  setState({
    authed: true,
    booting: scene === 'booting',
    splash: false,
    conn: 'connected',
    me: { userId: 'u_alice', email: 'alice@acme.test', name: 'Alice Aksoy' } as never,
    tenant: { slug: 'acme', name: 'Acme', policies: { tasksEnabled: scene === 'tasks' } } as never,
    chats,
    directory: [
      { userId: 'u_alice', name: 'Alice Aksoy' },
      { userId: 'u_bora', name: 'Bora Bilgin', statusMessage: 'Toplantıda' },
      { userId: 'u_cem', name: 'Cem Yıldız' },
      { userId: 'u_deniz', name: 'Deniz Aydın' },
    ],
    groupMembers: {
      c_team: [
        { userId: 'u_alice', name: 'Alice Aksoy' },
        { userId: 'u_bora', name: 'Bora Bilgin', title: 'Yayın' },
        { userId: 'u_cem', name: 'Cem Yıldız', title: 'Tasarım' },
        { userId: 'u_deniz', name: 'Deniz Aydın', title: 'Ürün' },
      ],
    },
    drafts: { c_ops: 'Yarınki toplantı notları' },
    reactionCues: { c_fin: { count: 1, emoji: '❤️', actorName: 'Ece' } },
    typing: scene === 'chat' ? { c_team: ['u_bora'] } : {},
    permBanner: false,
    msgs: { c_team: teamMsgs },
    historyDone: scene === 'history' ? {} : { c_team: true },
    loadedConvs: { c_team: true },
    unreadMarker: { c_team: 61 },
    sel: scene === 'list' || scene === 'booting' || scene === 'tasks' ? null : 'c_team',
    ...(scene === 'tasks' ? { tab: 'tasks' as const } : {}),
  });
}

window.__mainStore = { getState, setState };
window.__fixture = {
  older: (count) => {
    const list = getState().msgs.c_team ?? [];
    const low = list[0]?.seq ?? 50;
    const extra = Array.from({ length: count }, (_, i) =>
      m(`old${low - count + i}`, low - count + i, 60 * 60 + (count - i), { text: `Eski mesaj ${low - count + i}` }),
    );
    setState((s) => ({ msgs: { ...s.msgs, c_team: [...extra, ...(s.msgs.c_team ?? [])] } }));
  },
  incoming: (text) => {
    seq += 1;
    setState((s) => ({ msgs: { ...s.msgs, c_team: [...(s.msgs.c_team ?? []), m(`in${seq}`, seq, 0, { text })] } }));
  },
  own: (text) => {
    seq += 1;
    setState((s) => ({
      msgs: { ...s.msgs, c_team: [...(s.msgs.c_team ?? []), m(`own${seq}`, seq, 0, { ...own, state: 'sent', text })] },
    }));
  },
};

void initI18n().then(() => {
  document.documentElement.lang = lang;
  applyFixedColours(document.documentElement);
  createRoot(document.getElementById('root')!).render(
    <ThemeProvider variant="app">
      <MainWindow />
    </ThemeProvider>,
  );
  // The boot check finds no stored session and lowers the splash; the fixture goes in after it,
  // or the boot's end would take the booting scene's skeleton away again.
  const fillOnceBooted = () => {
    if (getState().splash) return void setTimeout(fillOnceBooted, 20);
    fill();
    document.body.dataset.ready = '1';
  };
  fillOnceBooted();
});
