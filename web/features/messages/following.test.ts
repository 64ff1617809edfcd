import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdEnd, watchLeaving } from './following';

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

/** A scroller of a list with a top, rows and a bottom; the test sets its sizes and fires its observer. */
function list(rows: number) {
  const el = document.createElement('div');
  const viewport = document.createElement('div');
  viewport.append(document.createElement('div'), document.createElement('div'), document.createElement('div'));
  el.append(viewport);
  const size = { top: 1000, height: 1600, client: 600, rows };
  Object.defineProperty(el, 'scrollTop', {
    get: () => size.top,
    set: (v: number) => (size.top = Math.min(v, size.height - size.client)),
  });
  Object.defineProperty(el, 'scrollHeight', { get: () => size.height });
  Object.defineProperty(el, 'clientHeight', { get: () => size.client });
  const scrolls = vi.fn();
  el.addEventListener('scroll', scrolls);
  let follows = true;
  const stop = holdEnd(
    el,
    () => follows,
    () => size.rows,
  );
  return { el, size, scrolls, stop, setFollows: (v: boolean) => (follows = v) };
}

describe('holding the end of a message list', () => {
  let fire: () => void = () => {};
  const observed: Element[] = [];
  beforeEach(() => {
    observed.length = 0;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          fire = cb;
        }
        observe(target: Element) {
          observed.push(target);
        }
        disconnect() {
          fire = () => {};
        }
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it("watches the list's top, rows and bottom, not its viewport", () => {
    const { el } = list(10);
    expect(observed).toEqual([...el.firstElementChild!.children]);
  });

  it('puts a list that rested at its end back there when its rows grow with no row added', () => {
    const { el, size, scrolls } = list(10);
    size.height += 40;
    fire();
    expect(el.scrollTop).toBe(1040);
    // The list hears of the move at once, so that it renders the rows there in this frame.
    expect(scrolls).toHaveBeenCalledTimes(1);
    // Still at its end, it holds there through the next change too.
    size.height += 12;
    fire();
    expect(el.scrollTop).toBe(1052);
  });

  it.each<[string, (l: ReturnType<typeof list>) => void]>([
    ['a new row (the smooth follow brings it)', (l) => (l.size.rows += 1)],
    ['a list the user has left', (l) => l.setFollows(false)],
    [
      'a list that was not at its end',
      (l) => {
        l.size.top = 900;
        l.el.dispatchEvent(new Event('scroll'));
      },
    ],
  ])('leaves the place of %s', (_name, setUp) => {
    const l = list(10);
    setUp(l);
    const top = l.size.top;
    l.size.height += 40;
    fire();
    expect(l.size.top).toBe(top);
  });

  it('holds the end again once the list has come to rest there with its new rows', () => {
    const { el, size } = list(10);
    size.rows = 11;
    size.height += 50;
    fire();
    expect(el.scrollTop).toBe(1000);
    size.top = 1050;
    el.dispatchEvent(new Event('scroll'));
    size.height += 30;
    fire();
    expect(el.scrollTop).toBe(1080);
  });

  it('stops watching when stopped', () => {
    const { el, size, stop } = list(10);
    stop();
    size.height += 40;
    fire();
    expect(el.scrollTop).toBe(1000);
  });
});
