import { afterEach, describe, expect, it, vi } from 'vitest';
import { watchLeaving } from './following';

/** A scroller whose offset the test moves, as the browser or the list would. */
function scroller() {
  const el = document.createElement('div');
  const row = document.createElement('div');
  el.append(row);
  document.body.append(el);
  let top = 5000;
  Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
  const moveTo = (v: number) => {
    top = v;
    el.dispatchEvent(new Event('scroll'));
  };
  const onLeave = vi.fn();
  const stop = watchLeaving(el, onLeave);
  return { el, row, moveTo, onLeave, stop };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe('leaving the end of a message list', () => {
  it("does not count the list's own moves up while new rows come in", () => {
    const { moveTo, onLeave } = scroller();
    // Rows measured shorter than counted, and the browser keeping the offset inside a content
    // that shrank, move the view up by a few pixels to many rows; no input came from the user.
    for (const top of [4911, 4903, 4700, 2500]) moveTo(top);
    moveTo(9000);
    moveTo(8991);
    expect(onLeave).not.toHaveBeenCalled();
  });

  it.each<[string, (el: HTMLElement, row: HTMLElement) => void]>([
    ['the wheel turned up', (el) => el.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }))],
    ['the up arrow', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }))],
    ['page up', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true }))],
    [
      'home, pressed on a row',
      (_el, row) => row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true })),
    ],
    [
      'shift and space',
      (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', shiftKey: true, bubbles: true })),
    ],
  ])('counts %s', (_name, input) => {
    const { el, row, onLeave } = scroller();
    input(el, row);
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (el: HTMLElement, row: HTMLElement) => void]>([
    ['the wheel turned down', (el) => el.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, bubbles: true }))],
    ['a sideways wheel', (el) => el.dispatchEvent(new WheelEvent('wheel', { deltaX: -120, bubbles: true }))],
    ['the down arrow', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }))],
    ['end', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))],
    ['space', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }))],
  ])('does not count %s', (_name, input) => {
    const { el, row, onLeave } = scroller();
    input(el, row);
    expect(onLeave).not.toHaveBeenCalled();
  });

  it('counts a drag of the scroll bar that moves the view up, and only while the bar is held', () => {
    const { el, row, moveTo, onLeave } = scroller();
    // A press on a row (selecting text, a button) is no drag of the bar.
    row.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    moveTo(4900);
    window.dispatchEvent(new PointerEvent('pointerup'));
    expect(onLeave).not.toHaveBeenCalled();

    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    moveTo(4950);
    expect(onLeave).not.toHaveBeenCalled();
    moveTo(4800);
    expect(onLeave).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new PointerEvent('pointerup'));
    moveTo(4000);
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  it('counts a touch that moves the view up', () => {
    const { el, moveTo, onLeave } = scroller();
    el.dispatchEvent(new Event('touchstart', { bubbles: true }));
    moveTo(4700);
    expect(onLeave).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('touchend'));
    moveTo(4000);
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  it('hears nothing once stopped', () => {
    const { el, stop, onLeave } = scroller();
    stop();
    el.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
    expect(onLeave).not.toHaveBeenCalled();
  });
});
