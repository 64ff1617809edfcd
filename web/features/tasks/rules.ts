// The rules of tasks that hold no state: ordering, due dates and their labels, the quick due
// choices, the title taken from a message, assignee candidates and names, and the error texts.
import { i18n } from '../../i18n';
import { ApiError } from '../../session';
import type { ChatItem, DirectoryEntry, TaskRecord, ViewMessage } from '../../store';
import { uiLocale } from '../../conversations';

export const TASK_PAGE = 50;
export const OPEN_PAGES_MAX = 4;
export const TASK_TEXT_MAX = 500;
export const RECENT_DONE_DAYS = 30;
export const COUNTS_DEBOUNCE_MS = 400;
const DAY_MS = 86_400_000;

const t = (key: string, values?: Record<string, unknown>) => i18n.t(`chat:${key}`, values);

// ---- dates ----

/** A local calendar date "YYYY-MM-DD" of a day. */
export function isoDay(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local midnight of a "YYYY-MM-DD" date, or null when it is not one. */
export function parseDay(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

function addDays(d: Date, days: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);
}

/** Whole local days from today to the due date (negative when overdue), or null without one. */
export function dueDays(dueDate: unknown, now = new Date()): number | null {
  const due = parseDay(dueDate);
  if (!due) return null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  // Rounding absorbs the hour a daylight-saving change adds or takes.
  return Math.round((due.getTime() - today.getTime()) / DAY_MS);
}

function shortWeekday(d: Date): string {
  return new Intl.DateTimeFormat(uiLocale(), { weekday: 'short' }).format(d);
}

export interface DueLabel {
  text: string;
  tone: 'danger' | 'brand' | 'plain';
}

/** The due label of an open task, or null without a due date. */
export function dueLabel(dueDate: unknown, now = new Date()): DueLabel | null {
  const days = dueDays(dueDate, now);
  const due = parseDay(dueDate);
  if (days === null || !due) return null;
  if (days < 0) return { text: t('tasks.overdueDays', { gun: -days }), tone: 'danger' };
  if (days === 0) return { text: i18n.t('common:date.today'), tone: 'brand' };
  if (days === 1) return { text: t('tasks.tomorrow'), tone: 'plain' };
  if (days <= 7) return { text: shortWeekday(due), tone: 'plain' };
  const text = new Intl.DateTimeFormat(uiLocale(), { day: 'numeric', month: 'short' }).format(due);
  return { text, tone: 'plain' };
}

export interface DueChoice {
  key: 'today' | 'tomorrow' | 'thisWeek' | 'nextWeek';
  label: string;
  date: string;
}

/** The quick due choices from today: today, tomorrow, this Friday (Monday to Thursday), next Monday. */
export function dueChoices(now = new Date()): DueChoice[] {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const weekday = today.getDay();
  const out: DueChoice[] = [
    { key: 'today', label: i18n.t('common:date.today'), date: isoDay(today) },
    { key: 'tomorrow', label: t('tasks.tomorrow'), date: isoDay(addDays(today, 1)) },
  ];
  if (weekday >= 1 && weekday <= 4) {
    const friday = addDays(today, 5 - weekday);
    out.push({ key: 'thisWeek', label: t('tasks.dueThisWeek', { gun: shortWeekday(friday) }), date: isoDay(friday) });
  }
  const monday = addDays(today, weekday === 0 ? 1 : 8 - weekday);
  out.push({ key: 'nextWeek', label: t('tasks.dueNextWeek', { gun: shortWeekday(monday) }), date: isoDay(monday) });
  return out;
}

// ---- ordering ----

const time = (value: unknown) => {
  const n = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isNaN(n) ? 0 : n;
};

/** Open tasks: dated before undated, the earlier date first, else the newer creation first. */
export function compareOpen(a: TaskRecord, b: TaskRecord): number {
  const da = typeof a.dueDate === 'string' ? a.dueDate : null;
  const db = typeof b.dueDate === 'string' ? b.dueDate : null;
  if (da && !db) return -1;
  if (!da && db) return 1;
  if (da && db && da !== db) return da < db ? -1 : 1;
  return time(b.createdAt) - time(a.createdAt);
}

const doneTime = (task: TaskRecord) => time(task.completedAt) || time(task.updatedAt) || time(task.createdAt);

/** Done tasks: the newest completion (else update, else creation) first. */
export function compareDone(a: TaskRecord, b: TaskRecord): number {
  return doneTime(b) - doneTime(a);
}

/** A done task completed (else updated) no more than 30 days ago. */
export function isRecentDone(task: TaskRecord, now = Date.now()): boolean {
  const at = time(task.completedAt) || time(task.updatedAt);
  return at > 0 && now - at <= RECENT_DONE_DAYS * DAY_MS;
}

/** The list with the task put first and any older copy of it removed. */
export function putFirst(list: readonly TaskRecord[] | undefined, task: TaskRecord): TaskRecord[] {
  return [task, ...(list ?? []).filter((x) => x.id !== task.id)];
}

/** The list without duplicate ids, first occurrence kept. */
export function uniqueTasks(list: readonly TaskRecord[]): TaskRecord[] {
  const seen = new Set<string>();
  return list.filter((x) => (seen.has(x.id) ? false : (seen.add(x.id), true)));
}

// ---- titles ----

const TITLE_CUT = 80;
const TITLE_BLANK_FROM = 40;

/** A line trimmed and cut to 80 characters at a late blank, with "…" when it was longer. */
export function cutTitleLine(text: string): string {
  const line = (text.split('\n')[0] ?? '').trim();
  const chars = Array.from(line);
  if (chars.length <= TITLE_CUT) return line;
  const head = chars.slice(0, TITLE_CUT).join('');
  const blank = head.lastIndexOf(' ');
  const cut = blank >= TITLE_BLANK_FROM ? head.slice(0, blank) : head;
  return `${cut.trimEnd()}…`;
}

/** The title "Görev yap" proposes for a message. */
export function titleFromMessage(m: Pick<ViewMessage, 'text' | 'file' | 'img'>): string {
  if (m.file?.voice) return '';
  if (m.file) return m.file.name.trim();
  // An image's label is its file name; the title comes from the caption alone.
  if (m.img) return cutTitleLine(m.text ?? '');
  return cutTitleLine(m.text ?? '');
}

// ---- assignees ----

export interface Candidate {
  userId: string;
  source: 'me' | 'suggest' | 'peer' | 'member';
}

/** The people a task can be given to, in order and without repeats. */
export function assigneeCandidates(
  myId: string | undefined,
  chat: Pick<ChatItem, 'type' | 'peerUserId'> | null | undefined,
  members: ReadonlyArray<{ userId?: unknown }> | undefined,
  suggest?: string,
): Candidate[] {
  const out: Candidate[] = [];
  const add = (userId: unknown, source: Candidate['source']) => {
    if (typeof userId === 'string' && userId && !out.some((c) => c.userId === userId)) out.push({ userId, source });
  };
  add(myId, 'me');
  add(suggest, 'suggest');
  if (chat?.type === 'direct') add(chat.peerUserId, 'peer');
  else for (const m of members ?? []) add(m.userId, 'member');
  return out;
}

/** The name shown for a user id in a chat: "Ben", a member's, the directory's, the peer's chat name. */
export function personName(
  userId: string | null | undefined,
  ctx: {
    myId?: string;
    chat?: Pick<ChatItem, 'type' | 'peerUserId' | 'name'> | null;
    members?: ReadonlyArray<Record<string, unknown>>;
    directory: readonly DirectoryEntry[];
  },
): string {
  if (!userId) return '';
  if (userId === ctx.myId) return t('tasks.me');
  const member = ctx.members?.find((m) => m.userId === userId);
  if (typeof member?.name === 'string' && member.name) return member.name;
  const person = ctx.directory.find((d) => d.userId === userId);
  if (person?.name) return person.name;
  if (ctx.chat?.type === 'direct' && ctx.chat.peerUserId === userId) return ctx.chat.name;
  return '';
}

/** The assignee's user id of a task, or null. */
export function assigneeOf(task: TaskRecord): string | null {
  const a = task.assignee as { userId?: unknown } | null | undefined;
  return a && typeof a.userId === 'string' ? a.userId : null;
}

// ---- errors ----

/** The toast text of a failed task action. */
export function taskErrorText(error: unknown, action: 'create' | 'other'): string {
  if (!(error instanceof ApiError) || error.status === 0) return t('tasks.offline');
  if (error.code === 'TASK_LIMIT_CONV') return t('tasks.limitReached');
  if (error.code === 'TASK_FORBIDDEN') return t('tasks.forbidden');
  if (error.code === 'VALIDATION_FAILED') return t('tasks.invalidInput');
  if (error.status === 404) return t('tasks.notFound');
  return action === 'create' ? t('tasks.createFailed') : t('tasks.saveFailed');
}
