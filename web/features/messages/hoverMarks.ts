// The marks of the message list that the pointer drives: the tool row of the message under the
// pointer (`hoverTools`), and the list while text is being selected (`textSelecting`).
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type RefObject } from 'react';

const ROW = '.msgRow';
const HOVER = 'hoverTools';
const SELECTING = 'textSelecting';

/** The message a list marks as under the pointer, for its bubbles to read. */
export class MarkedRow {
  private id: string | null = null;
  private readonly listeners = new Set<() => void>();

  readonly current = (): string | null => this.id;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(id: string | null): void {
    if (id === this.id) return;
    this.id = id;
    for (const listener of this.listeners) listener();
  }
}

/** The marked row of the list a bubble is in; outside a list none is ever marked. */
export const MarkedRowContext = createContext<MarkedRow>(new MarkedRow());

/** Whether the list marks the message as under the pointer. A store change renders before the
 * browser paints, so the mark's class and what the bubble renders for it show in one frame. */
export function useRowMarked(msgId: string): boolean {
  const marked = useContext(MarkedRowContext);
  return useSyncExternalStore(marked.subscribe, () => marked.current() === msgId);
}

/**
 * Marks the message under the pointer, and answers that mark for the list's bubbles; the mark
 * goes when the pointer leaves the list or the list scrolls. A context menu inside a message
 * pauses the marking until the next mouse press anywhere, a document scroll or Escape, so the row
 * under the menu does not flicker its tools. A primary press on selectable text marks the list as
 * selecting until the release: tool rows then hide and take no clicks.
 */
export function useHoverMarks(box: RefObject<HTMLElement | null>): MarkedRow {
  const [marked] = useState(() => new MarkedRow());
  useEffect(() => {
    const list = box.current;
    if (!list) return undefined;
    let markedRow: Element | null = null;
    let paused = false;
    const mark = (row: Element | null) => {
      if (row === markedRow) return;
      markedRow?.classList.remove(HOVER);
      markedRow = row;
      row?.classList.add(HOVER);
      marked.set(row?.getAttribute('data-msg-id') ?? null);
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
  }, [box, marked]);
  return marked;
}
