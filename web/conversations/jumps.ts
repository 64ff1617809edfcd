// Opening a conversation at one message: search hits, the quoted message of a reply, and the
// notification clicks and links that name a sequence number.
import { cacheRange } from '../cache';
import type { CoreMessage } from '../realtime';
import { sessionOwned } from '../session';
import { getState, setState, showToast } from '../store';
import { i18n } from '../i18n';
import { openUnknownChat, selectChat } from './chats';
import { isIdShape } from './deviceLists';
import { reachMessage } from './receiving';
import { claimShownChat } from './viewTurns';

// Moves on at every jump asked for in the session, so only the latest one lands.
const jumps = sessionOwned(() => ({ turn: 0 }));

/**
 * Opens the conversation at a message, loading older pages (or cached ranges) to reach it; the
 * outcome is shown only while it is the latest jump and the user is still in its conversation, on
 * the same tab, in the same session: a hit reached after another was chosen, another chat was
 * opened or another tab was shown changes nothing.
 */
export async function jumpToSearchHit(hit: { convId: string; msgId: string; seq: number }): Promise<void> {
  const { convId, msgId, seq } = hit;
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
  const shown = claimShownChat();
  const reached = await reachMessage(convId, msgId, seq);
  if (!shown.current || turn !== state.turn || getState().sel !== convId) return;
  if (!reached) {
    showToast(i18n.t('errors:messageUnreachable'));
    return;
  }
  const now = Date.now();
  setState({ jump: { convId, msgId, query, nonce: now, flashNonce: now } });
}

/**
 * Opens a conversation at a sequence number (notification clicks and links); ids are checked
 * first. A look-up that answers after the user went to another chat or tab, or after the session
 * ended, opens nothing. Gives whether the conversation was opened.
 */
export async function openChatAtSeq(convId: string, seq: number): Promise<boolean> {
  if (!isIdShape(convId) || !Number.isSafeInteger(seq) || seq < 1) return false;
  if (!getState().chats.some((c) => c.id === convId)) return openUnknownChat(convId);
  const shown = claimShownChat();
  setState({ chatSearch: null });
  let id = (getState().msgs[convId] ?? []).find((m) => m.seq === seq && !m.deletedAt)?.id;
  if (!id) {
    const range = await cacheRange<CoreMessage>(convId, seq, seq);
    if (!shown.current) return false;
    const hit = range?.[0];
    if (hit && !hit.deletedAt) id = hit.id;
  }
  if (!id) {
    selectChat(convId);
    return true;
  }
  await jumpToSearchHit({ convId, msgId: id, seq });
  return true;
}

export function jumpToReply(convId: string, msgId: string): void {
  const row = (getState().msgs[convId] ?? []).find((m) => m.id === msgId && m.seq);
  if (!row) {
    showToast(i18n.t('errors:originalNotLoaded'));
    return;
  }
  void jumpToSearchHit({ convId, msgId, seq: row.seq as number });
}
