// The marks of the message list that the pointer drives: the tool row of the message under the
// pointer (`hoverTools`), and the list while text is being selected (`textSelecting`).
import { useEffect, type RefObject } from 'react';

const ROW = '.msgRow';
const HOVER = 'hoverTools';
const SELECTING = 'textSelecting';

/**
 * Marks the message under the pointer; the mark goes when the pointer leaves the list or the list
 * scrolls. A context menu inside a message pauses the marking until the next mouse press anywhere,
 * a document scroll or Escape, so the row under the menu does not flicker its tools. A primary
 * press on selectable text marks the list as selecting until the release: tool rows then hide
 * and take no clicks.
 */
export function useHoverMarks(box: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const list = box.current;
    if (!list) return undefined;
    let marked: Element | null = null;
    let paused = false;
    const mark = (row: Element | null) => {
      if (row === marked) return;
      marked?.classList.remove(HOVER);
      marked = row;
      row?.classList.add(HOVER);
    };
    const resume = () => {
      paused = false;
    };
    const onOver = (e: Event) => {
      if (paused) return;
      const row = (e.target as Element | null)?.closest?.(ROW) ?? null;
      mark(row && list.contains(row) ? row : null);
    };
    const onLeave = () => mark(null);
    const onMenu = (e: Event) => {
      if (!(e.target as Element | null)?.closest?.(ROW)) return;
      mark(null);
      paused = true;
    };
    const onPress = (e: MouseEvent) => {
      resume();
      if (e.button === 0 && list.contains(e.target as Node) && (e.target as Element).closest?.('.selectable'))
        list.classList.add(SELECTING);
    };
    const onRelease = () => list.classList.remove(SELECTING);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') resume();
    };
    // Scrolls do not bubble: the list's own scroller is heard in the capture phase.
    const onListScroll = () => mark(null);
    const listeners: Array<[EventTarget, string, EventListener, boolean]> = [
      [list, 'mouseover', onOver, false],
      [list, 'mouseleave', onLeave, false],
      [list, 'contextmenu', onMenu, false],
      [list, 'scroll', onListScroll, true],
      [document, 'mousedown', onPress as EventListener, true],
      [document, 'mouseup', onRelease, true],
      [document, 'keydown', onKey as EventListener, true],
      // Only the document's own scroll: the list's scroller is the list's business.
      [document, 'scroll', resume, false],
    ];
    for (const [target, type, fn, capture] of listeners) target.addEventListener(type, fn, capture);
    return () => {
      mark(null);
      list.classList.remove(SELECTING);
      for (const [target, type, fn, capture] of listeners) target.removeEventListener(type, fn, capture);
    };
  }, [box]);
}
