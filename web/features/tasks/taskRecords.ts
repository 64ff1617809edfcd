// What a task record reads as, with no state: the page sizes and limits, the order of the lists,
// the title taken from a message, assignee candidates and names, and the error texts.
import { i18n } from '../../i18n';
import { ApiError } from '../../session';
import type { ChatItem, DirectoryEntry, TaskRecord, ViewMessage } from '../../store';
import { DAY_MS } from './dueDates';

export const TASK_PAGE = 50;
export const OPEN_PAGES_MAX = 4;
export const TASK_TEXT_MAX = 500;
export const RECENT_DONE_DAYS = 30;
export const COUNTS_DEBOUNCE_MS = 400;

const t = (key: string, values?: Record<string, unknown>) => i18n.t(`chat:${key}`, values);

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
