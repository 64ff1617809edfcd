// The call-tone fallback host: the main window plays a tone a call window's own player could not.
import { useEffect, useState } from 'react';
import { listenPayload, safeUnlisten } from '../../platform/windows';
import { markToneFallbackHost, useCallTone, type ToneKind } from '../../features/calls';
import { useAppStore } from '../../store';

export interface ToneCall {
  phase?: string;
  direction?: string;
  remoteRinging?: boolean;
  endReason?: string;
}

/** The tone the main window plays for a call window whose own player failed, or null. */
export function fallbackTone(
  kind: ToneKind | null,
  call: ToneCall | null | undefined,
  myStatus: string,
): ToneKind | null {
  if (!kind || !call) return null;
  if (kind === 'ringtone')
    return call.phase === 'incoming' && call.direction === 'in' && myStatus !== 'dnd' ? 'ringtone' : null;
  if (kind === 'ringback') return call.phase === 'outgoing' && call.remoteRinging === true ? 'ringback' : null;
  return call.phase === 'ended' && call.endReason === 'busy' && call.direction === 'out' ? 'busy' : null;
}

/** Draws nothing: plays the tone a call window could not, while that tone still fits the call. */
export function ToneFallbackHost(): null {
  const [kind, setKind] = useState<ToneKind | null>(null);
  const call = useAppStore((s) => s.call);
  const myStatus = useAppStore((s) => s.myStatus);
  useEffect(() => {
    markToneFallbackHost();
    const sub = listenPayload('tone:fallback', (payload) => {
      const k = payload?.kind;
      if (k === 'ringtone' || k === 'ringback' || k === 'busy') setKind(k);
    });
    return () => safeUnlisten(sub);
  }, []);
  const tone = fallbackTone(kind, call, myStatus);
  // Once no tone fits any more, forget the kind, so a later failure must announce itself again.
  useEffect(() => {
    if (kind && !tone) setKind(null);
  }, [kind, tone]);
  useCallTone(tone);
  return null;
}
