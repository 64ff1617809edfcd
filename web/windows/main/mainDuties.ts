// More of the main window's standing duties: the start-with-system step, the device-locale
// report, the drop overlay of files dragged over the window, and the call-tone fallback host.
import { useEffect, useRef, useState } from 'react';
import { i18n } from '../../i18n';
import { invoke } from '../../platform/native';
import { FLAG_AUTOSTART_MIGRATED, readSettings, setMirroredFlag } from '../../platform/prefs';
import { currentWindow, listenPayload, safeUnlisten } from '../../platform/windows';
import { markToneFallbackHost, useCallTone, type ToneKind } from '../../features/calls';
import { api } from '../../session';
import { getState, useAppStore } from '../../store';

const ignore = () => {};

/** Once at mount: a copy running from a stable place registers itself to start with the system the
 * first time, and later follows the `launchAtStartup` preference upwards. Every failure is swallowed. */
export async function runAutostartStep(): Promise<void> {
  const stable = await invoke('autostart_path_stable').catch(() => true);
  if (stable === false) return;
  const enabled = () => invoke('plugin:autostart|is_enabled').catch(() => false);
  const enable = () => invoke('plugin:autostart|enable').catch(ignore);
  let migrated: string | null = null;
  try {
    migrated = localStorage.getItem(FLAG_AUTOSTART_MIGRATED);
  } catch {
    migrated = null;
  }
  if (migrated === null) {
    if (!(await enabled())) await enable();
    setMirroredFlag(FLAG_AUTOSTART_MIGRATED, '1');
    return;
  }
  if (readSettings().launchAtStartup && !(await enabled())) await enable();
}

export function useAutostartStep(): void {
  useEffect(() => {
    void runAutostartStep().catch(ignore);
  }, []);
}

/** Tells the server the interface language whenever it changes while signed in; failures ignored. */
export function useDeviceLocaleReport(): void {
  const reported = useRef(i18n.language);
  useEffect(() => {
    const onChange = (language: string) => {
      if (!getState().authed || language === reported.current) return;
      reported.current = language;
      api.updateDeviceLocale(language).catch(ignore);
    };
    i18n.on('languageChanged', onChange);
    return () => i18n.off('languageChanged', onChange);
  }, []);
}

/** True when files may be dropped into the window now: a chat is open and nothing covers it. */
export function dropAccepted(s = getState()): boolean {
  return s.tab === 'chats' && !!s.sel && !s.locked && s.fullState === null;
}

/** What a drop does with its paths; the chat is the one selected when the files landed. */
export type DropHandler = (paths: string[], convId: string) => void;

/** Follows the window's drag-and-drop events and says whether the drop overlay shows; a drop that
 * is accepted and has paths goes to `onDrop`. */
export function useDropOverlay(onDrop?: DropHandler): boolean {
  const [shown, setShown] = useState(false);
  const handler = useRef(onDrop);
  handler.current = onDrop;
  useEffect(() => {
    const sub = currentWindow().onDragDropEvent((event) => {
      if (event.type === 'enter') setShown(dropAccepted() && event.paths.length > 0);
      else if (event.type === 'leave') setShown(false);
      else if (event.type === 'drop') {
        setShown(false);
        const sel = getState().sel;
        if (!dropAccepted() || !sel || event.paths.length === 0) return;
        handler.current?.(event.paths, sel);
      }
    });
    return () => safeUnlisten(sub);
  }, []);
  return shown;
}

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
