// Opening a conversation at one message: search hits, the quoted message of a reply, and the
// notification clicks and links that name a sequence number.
import { cacheRange } from '../cache';
import type { CoreMessage } from '../realtime';
import { sessionOwned, sessionScope } from '../session';
import { getState, setState, showToast } from '../store';
import { i18n } from '../i18n';
import { selectChat } from './chats';
import { isIdShape } from './deviceLists';
import { reachMessage } from './receiving';

// Moves on at every jump asked for in the session, so only the latest one lands.
const jumps = sessionOwned(() => ({ turn: 0 }));

/**
 * Opens the conversation at a message, loading older pages (or cached ranges) to reach it; the
 * outcome is shown only while it is the latest jump, its conversation still shows and its session
 * stands: a hit reached after another was chosen or another chat was opened changes nothing.
 */
export async function jumpToSearchHit(hit: { convId: string; msgId: string; seq: number }): Promise<void> {
  const { convId, msgId, seq } = hit;
  const scope = sessionScope();
  const state = jumps();
  const turn = ++state.turn;
  const s = getState();
  const query = (s.chatSearch ?? '').trim();
  if (!s.chats.some((c) => c.id === convId)) {
    showToast(i18n.t('errors:chatGone'));
    return;
  }
  if (s.sel !== convId) selectChat(convId);
  else setState({ chatSearch: null, jump: null });
  const reached = await reachMessage(convId, msgId, seq);
  if (!scope.alive || turn !== state.turn || getState().sel !== convId) return;
  if (!reached) {
    showToast(i18n.t('errors:messageUnreachable'));
    return;
  }
  const now = Date.now();
  setState({ jump: { convId, msgId, query, nonce: now, flashNonce: now } });
}

/**
 * Opens a conversation at a sequence number (notification clicks and links); ids are checked
 * first. A cache read that answers after the session ended opens nothing.
 */
export async function openChatAtSeq(convId: string, seq: number): Promise<void> {
  if (!isIdShape(convId) || !Number.isSafeInteger(seq) || seq < 1) return;
  const scope = sessionScope();
  if (!getState().chats.some((c) => c.id === convId)) {
    selectChat(convId);
    return;
  }
  setState({ chatSearch: null });
  let id = (getState().msgs[convId] ?? []).find((m) => m.seq === seq && !m.deletedAt)?.id;
  if (!id) {
    const range = await cacheRange<CoreMessage>(convId, seq, seq);
    if (!scope.alive) return;
    const hit = range?.[0];
    if (hit && !hit.deletedAt) id = hit.id;
  }
  if (!id) {
    selectChat(convId);
    return;
  }
  await jumpToSearchHit({ convId, msgId: id, seq });
}

export function jumpToReply(convId: string, msgId: string): void {
  const row = (getState().msgs[convId] ?? []).find((m) => m.id === msgId && m.seq);
  if (!row) {
    showToast(i18n.t('errors:originalNotLoaded'));
    return;
  }
  void jumpToSearchHit({ convId, msgId, seq: row.seq as number });
}
