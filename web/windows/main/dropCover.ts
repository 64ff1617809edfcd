// Whether the drop cover shows while files are dragged over the window, and where a drop goes.
import { useEffect, useRef, useState } from 'react';
import { currentWindow, safeUnlisten } from '../../platform/windows';
import { getState } from '../../store';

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
