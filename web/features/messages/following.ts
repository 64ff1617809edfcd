// When the user leaves a message list's end: the list follows its new rows until then.

// The keys with which the browser scrolls a focused list (or the list around a focused row) up.
const UP_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);
const movesUp = (e: KeyboardEvent) => UP_KEYS.has(e.key) || (e.key === ' ' && e.shiftKey);

/**
 * Calls `onLeave` when the user moves the list's view up: the wheel turned up, a key that scrolls
 * up, or a drag of the scroll bar or a touch that moves it up. The list's own moves up (rows
 * measured shorter than it counted them, the browser keeping the offset inside content that
 * shrank, a smooth scroll corrected) are not the user's, however far they go, and never count:
 * the offset falling alone says nothing of who moved it. Returns the stop.
 */
export function watchLeaving(el: HTMLElement, onLeave: () => void): () => void {
  // A pointer held on the scroller itself (its bar; a row is a child) or a touch moves the view
  // with the scroll events that follow; the offset is read only while one is held.
  let held = false;
  let top = 0;
  const hold = (e: Event) => {
    if (e.type === 'pointerdown' && e.target !== el) return;
    held = true;
    top = el.scrollTop;
  };
  const release = () => {
    held = false;
  };
  const onScroll = () => {
    if (!held) return;
    if (el.scrollTop < top - 1) onLeave();
    top = el.scrollTop;
  };
  const onWheel = (e: WheelEvent) => {
    if (e.deltaY < 0) onLeave();
  };
  const onKey = (e: KeyboardEvent) => {
    if (movesUp(e)) onLeave();
  };
  // The scroll is heard in the capture phase, before the list's own handler renders the rows it
  // uncovered: read after that, the offset would force a layout of those rows in the handler.
  el.addEventListener('scroll', onScroll, { passive: true, capture: true });
  el.addEventListener('wheel', onWheel, { passive: true });
  el.addEventListener('keydown', onKey);
  el.addEventListener('pointerdown', hold, { passive: true });
  el.addEventListener('touchstart', hold, { passive: true });
  for (const type of ['pointerup', 'pointercancel', 'touchend', 'touchcancel'])
    window.addEventListener(type, release, { passive: true });
  return () => {
    el.removeEventListener('scroll', onScroll, { capture: true });
    el.removeEventListener('wheel', onWheel);
    el.removeEventListener('keydown', onKey);
    el.removeEventListener('pointerdown', hold);
    el.removeEventListener('touchstart', hold);
    for (const type of ['pointerup', 'pointercancel', 'touchend', 'touchcancel'])
      window.removeEventListener(type, release);
  };
}

/**
 * Keeps a list that rests at its end there while the rows it shows change size with no row added
 * (a picture or a player drawn, a late font, the history top changing its line): the list's own
 * follow moves only for new rows, so such a change would leave the newest bubble cut at the
 * bottom edge while the list still counts as at its bottom. New rows stay the list's own follow
 * (smooth). `holds` says whether the list follows its end now, `count` how many rows it has.
 * Returns the stop.
 */
export function holdEnd(el: HTMLElement, holds: () => boolean, count: () => number): () => void {
  // The list's viewport is as tall as the scroller; its children (top, rows, bottom) make the content.
  const content = el.firstElementChild?.children;
  if (!content || typeof ResizeObserver === 'undefined') return () => {};
  const gap = () => el.scrollHeight - el.scrollTop - el.clientHeight;
  // The number of rows the list had when it was last seen resting at its end (-1: not at its end).
  let restCount = gap() <= 1 ? count() : -1;
  const note = () => {
    restCount = gap() <= 1 ? count() : -1;
  };
  const observer = new ResizeObserver(() => {
    if (restCount !== count() || !holds() || gap() <= 1) return;
    el.scrollTop = el.scrollHeight;
    // Told at once, the list renders the rows at its end in this frame (see placeAtBottom).
    el.dispatchEvent(new Event('scroll'));
    note();
  });
  for (const part of content) observer.observe(part);
  el.addEventListener('scroll', note, { passive: true, capture: true });
  return () => {
    observer.disconnect();
    el.removeEventListener('scroll', note, { capture: true });
  };
}
