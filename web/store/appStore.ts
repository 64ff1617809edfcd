// The main window's one store of the signed-in user's client state. Views read it through
// selectors; every change goes through an action, which replaces the records on the path of the
// change and keeps the others, so a selector re-renders only when its own slice changed.
import { create } from 'zustand';
import type { ChatItem, ViewMessage } from './types';
import type { StoredProfile } from '../session';
import { readSettings, type AppSettings } from '../platform/prefs';
import { idleCall, type CallState } from './call';
import type { PendingAttach, ViewerRecord } from './files';
import { initialDesktopState, type DesktopState } from './desktop';
import { initialUpdateState, type UpdateState } from './updates';
import { initialWorkspaceState, type WorkspaceState } from './workspaceState';
import { initialPstnState, type PstnState } from './pstn';
import { initialCallHistoryState, type CallHistoryState } from './callHistory';

export type Conn = 'reconnecting' | 'flash' | 'connected' | 'offline';
export type FullState = 'disabled' | 'suspended' | null;
export type Tab = 'chats' | 'calls' | 'directory' | 'files' | 'activity' | 'tasks';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ConfirmRequest {
  title: string;
  body: string;
  actionLabel: string;
  onConfirm: () => void;
}

export interface ReplyTarget {
  msgId?: string;
  name: string;
  text: string;
}

export interface ForwardPayload {
  srcMsgId?: string;
  text?: string;
  label: string;
}

export interface JumpRecord {
  convId: string;
  msgId: string;
  query: string;
  nonce: number;
  flashNonce: number;
}

export interface PresenceEntry {
  online: boolean;
  lastSeen: string | null;
  status: string | null;
  statusMessage: string | null;
}

export interface ReactionCue {
  count: number;
  emoji?: string;
  actorName?: string;
}

export interface DirectoryEntry {
  userId: string;
  name?: string;
  avatarUrl?: string | null;
  online?: boolean;
  status?: string | null;
  statusMessage?: string;
  [other: string]: unknown;
}

export interface EditTarget {
  convId: string;
  msgId: string;
  text: string;
}

export interface AppState extends DesktopState, UpdateState, WorkspaceState, PstnState, CallHistoryState {
  // shell and session
  authed: boolean;
  splash: boolean;
  booting: boolean;
  me: StoredProfile['user'] | null;
  tenant: StoredProfile['tenant'] | null;
  kvkk: StoredProfile['kvkk'] | null;
  prefs: AppSettings;
  statusMessage: string;
  myStatus: string;
  tab: Tab;
  dialog: string | null;
  msgInfoTarget: ViewMessage | null;
  confirm: ConfirmRequest | null;
  windowFocused: boolean;
  toast: string | null;
  toastAction: ToastAction | null;
  toastKind: 'ok' | 'error';
  conn: Conn;
  fullState: FullState;
  permBanner: boolean;
  locked: boolean;
  osLocked: boolean;
  detailOpen: boolean;
  switcherOpen: boolean;
  avatarMenu: boolean;
  chatSearch: string | null;
  pendingAttach: PendingAttach | null;
  viewer: ViewerRecord | null;
  // sending
  typing: Record<string, string[]>;
  forwardPayload: ForwardPayload | null;
  replyTo: ReplyTarget | null;
  editing: EditTarget | null;
  // receiving
  msgs: Record<string, ViewMessage[]>;
  loadedConvs: Record<string, true>;
  historyDone: Record<string, true>;
  loadingOlder: Record<string, true>;
  jump: JumpRecord | null;
  // receipts
  unreadMarker: Record<string, number>;
  // presence and reactions
  presence: Record<string, PresenceEntry>;
  reactionCues: Record<string, ReactionCue>;
  directory: DirectoryEntry[];
  // chats
  chats: ChatItem[];
  sel: string | null;
  selfDmUnavailable: boolean;
  drafts: Record<string, string>;
  archivedView: boolean;
  archiveNotice: number;
  groupMembers: Record<string, Array<Record<string, unknown>>>;
  // the notice that secrets are kept for this run only
  secretsMemoryOnly: boolean;
  // The chat whose composer takes the focus once it shows (a chat opened to be typed in).
  composerFocus: string | null;
  // the current call
  call: CallState;
}

export const DRAFTS_KEY = 'varnela.drafts';

function readDrafts(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DRAFTS_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') out[k] = v;
    return out;
  } catch {
    return {};
  }
}

/** Every key at its value before any sign-in; stored values are read afresh each time. */
export function initialAppState(): AppState {
  return {
    authed: false,
    splash: true,
    booting: true,
    me: null,
    tenant: null,
    kvkk: null,
    prefs: readSettings(),
    statusMessage: '',
    myStatus: 'available',
    tab: 'chats',
    dialog: null,
    msgInfoTarget: null,
    confirm: null,
    windowFocused: true,
    toast: null,
    toastAction: null,
    toastKind: 'error',
    conn: 'reconnecting',
    fullState: null,
    permBanner: false,
    locked: false,
    osLocked: false,
    detailOpen: false,
    switcherOpen: false,
    avatarMenu: false,
    chatSearch: null,
    pendingAttach: null,
    viewer: null,
    typing: {},
    forwardPayload: null,
    replyTo: null,
    editing: null,
    msgs: {},
    loadedConvs: {},
    historyDone: {},
    loadingOlder: {},
    jump: null,
    unreadMarker: {},
    presence: {},
    reactionCues: {},
    directory: [],
    chats: [],
    sel: null,
    selfDmUnavailable: false,
    drafts: readDrafts(),
    archivedView: false,
    archiveNotice: 0,
    groupMembers: {},
    secretsMemoryOnly: false,
    composerFocus: null,
    call: idleCall(),
    ...initialDesktopState(),
    ...initialUpdateState(),
    ...initialWorkspaceState(),
    ...initialPstnState(),
    ...initialCallHistoryState(),
  };
}

export const useAppStore = create<AppState>()(() => initialAppState());

export const getState = () => useAppStore.getState();
export const setState = useAppStore.setState;

/**
 * Puts every key back to its initial value, walls included, so nothing of one sign-in survives
 * into the next. The drafts are read from storage again (a sign-out clears them there).
 */
export function resetAppStore(keep: Partial<AppState> = {}): void {
  useAppStore.setState({ ...initialAppState(), ...keep }, true);
}

/** Removes one conversation's key from a map of the store, or gives the same map. */
export function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

// ---- the setters that only set keys ----

let toastTimer: ReturnType<typeof setTimeout> | null = null;

/** Shows one toast; a new one replaces the shown one and restarts its timer. */
export function showToast(text: string, options: { action?: ToastAction; kind?: 'ok' | 'error' } = {}): void {
  if (toastTimer) clearTimeout(toastTimer);
  setState({ toast: text, toastAction: options.action ?? null, toastKind: options.kind ?? 'error' });
  toastTimer = setTimeout(
    () => {
      toastTimer = null;
      setState({ toast: null, toastAction: null, toastKind: 'error' });
    },
    options.action ? 6000 : 4000,
  );
}

export function clearToastTimer(): void {
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = null;
}

export function setConnKey(conn: Conn): void {
  setState({ conn });
}

export function setFullState(fullState: FullState): void {
  setState({ fullState });
}

export function setPermBanner(permBanner: boolean): void {
  setState({ permBanner });
}

export function openDialog(name: string, payload?: ForwardPayload | null): void {
  setState({ dialog: name, forwardPayload: payload ?? null });
}

export function openMsgInfo(target: ViewMessage): void {
  setState({ dialog: 'msginfo', msgInfoTarget: target });
}

export function setViewer(viewer: ViewerRecord | null): void {
  setState({ viewer });
}

export function askConfirm(request: ConfirmRequest): void {
  setState({ confirm: request });
}

export function closeConfirm(): void {
  setState({ confirm: null });
}

export function setReplyTo(replyTo: ReplyTarget | null): void {
  setState(replyTo ? { replyTo, editing: null } : { replyTo });
}

export function setEditing(editing: EditTarget | null): void {
  setState(editing ? { editing, replyTo: null } : { editing });
}

export function clearJump(): void {
  setState({ jump: null });
}

/** Whether the connection counts as up for sending. */
export function isOnline(conn: Conn = getState().conn): boolean {
  return conn === 'connected' || conn === 'flash';
}

/** The window is focused, and neither the app lock nor the system lock is on. */
export function canSeeWindow(s: AppState = getState()): boolean {
  return s.windowFocused && !s.locked && !s.osLocked;
}

/** The selected chat: `sel` counts only while the chats tab shows it; on another tab there is none. */
export function selectedChatId(s: AppState = getState()): string | null {
  return s.tab === 'chats' ? s.sel : null;
}

/** The conversation is the selected chat of a focused, unlocked window. */
export function isWatching(convId: string, s: AppState = getState()): boolean {
  return canSeeWindow(s) && selectedChatId(s) === convId;
}
