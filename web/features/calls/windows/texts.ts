// The texts of the call windows that depend on the call: the end summary, the status lines and
// the tone each window plays.
import { useState } from 'react';
import type { ToneKind } from '../callTones';
import { formatElapsed, type CallView } from './callWindowKit';

type T = (key: string, options?: Record<string, unknown>) => string;

/** The end summary's line: the busy card's text, or the text for the end reason with the duration. */
export function summaryText(call: CallView, t: T): string {
  switch (call.endReason) {
    case 'busy':
      return `${t('toast.busy')} · ${t('toast.busyHint')}`;
    case 'no-answer':
      return t('toast.noAnswer');
    case 'dropped':
      return t('toast.dropped');
    case 'failed':
      return t('toast.failed');
    case 'transferred':
      return call.transferTargetName
        ? t('pstn.transfer.done', { ad: call.transferTargetName })
        : t('pstn.call.transferred');
  }
  const ended = t('toast.ended');
  if (call.endReason === 'ended' && call.connectedAt && call.endedAt)
    return `${ended} · ${formatElapsed(call.endedAt - call.connectedAt)}`;
  return ended;
}

/** The second line of the incoming card. */
export function incomingLine(call: CallView, t: T): string {
  if (!call.pstn) return t(call.kind === 'video' ? 'toast.incomingVideo' : 'toast.incomingVoice');
  const from = call.transferFromName
    ? t('pstn.call.transferIncoming', { ad: call.transferFromName })
    : t('pstn.call.external');
  return call.toLabel ? `${from} ${t('pstn.call.toLabel', { etiket: call.toLabel })}` : from;
}

/** The tone of the toast: the ring of an incoming call, the busy tone of a refused outgoing one. */
export function toastTone(call: CallView | null): ToneKind | null {
  if (!call) return null;
  if (call.phase === 'incoming' && call.direction === 'in' && !call.silent) return 'ringtone';
  if (call.phase === 'ended' && call.endReason === 'busy' && call.direction === 'out') return 'busy';
  return null;
}

/** The tone of the compact window: the ringback while the peer's side rings. */
export function compactTone(call: CallView | null): ToneKind | null {
  return call?.phase === 'outgoing' && call.remoteRinging ? 'ringback' : null;
}

/** The compact window's status line: calling or ringing, connecting, held, else the elapsed time. */
export function compactStatus(call: CallView, elapsed: string, t: T): string {
  if (call.phase === 'outgoing') return call.pstn && call.remoteRinging ? t('pstn.call.ringing') : t('video.calling');
  if (call.phase === 'connecting') return t('status.connecting');
  if (call.pstn && call.held) return t('pstn.call.onHold');
  return elapsed;
}

export type CompactMode = 'main' | 'dtmf' | 'transfer';

/** What the compact window's view mode resets on: another call, or the call turning active or not. */
export function compactModeKey(call: CallView | null): string {
  return `${call?.callId ?? ''}|${call?.phase === 'active' ? 'active' : 'other'}`;
}

/** The compact window's view mode; it falls back to "main" whenever its key changes. */
export function useCompactMode(call: CallView | null): [CompactMode, (mode: CompactMode) => void] {
  const key = compactModeKey(call);
  const [state, setState] = useState<{ key: string; mode: CompactMode }>({ key, mode: 'main' });
  const mode = state.key === key ? state.mode : 'main';
  return [mode, (next) => setState({ key, mode: next })];
}
