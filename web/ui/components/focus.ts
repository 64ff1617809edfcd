// Keyboard focus: where focus goes back when a layer closes, modal dialogs that hold it, the arrow
// keys of menus and tab rows, and the page's mark of focus moved by the keyboard.
import { useCallback, useEffect, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements under `box` that Tab can reach, in document order. */
function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[aria-hidden="true"]'));
}

/** Focuses the first element of the list that takes focus (hidden ones do not); false when none does. */
function focusFirstOf(list: HTMLElement[]): boolean {
  for (const el of list) {
    el.focus();
    if (document.activeElement === el) return true;
  }
  return false;
}

/**
 * While mounted, remembers what held focus when the layer opened (the returned ref holds it); when
 * it closes and focus is left nowhere (the page, or inside the layer), gives focus back to that
 * element if it is still there.
 */
export function useFocusReturn(box: RefObject<HTMLElement | null>): RefObject<HTMLElement | null> {
  const opener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    opener.current = before;
    const layer = box.current;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || (layer?.contains(now) ?? false) || !now.isConnected;
      if (lost && before?.isConnected) before.focus();
    };
  }, [box]);
  return opener;
}

/**
 * When the panel opens, focus moves to its heading (or whatever `target` holds), unless something
 * inside the panel already took it; screen readers then start reading at the panel.
 */
export function usePanelFocus(box: RefObject<HTMLElement | null>, target: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (box.current?.contains(document.activeElement)) return;
    target.current?.focus({ preventScroll: true });
  }, [box, target]);
}

// The open modal cards, the newest last; only the newest holds focus.
const modalCards: HTMLElement[] = [];

/**
 * Makes the card hold focus while it is the newest open modal: focus moves into it when it opens
 * (unless something inside already took it), Tab and Shift+Tab cycle inside it, focus that lands
 * behind it comes back, and it returns where it was when the card closes.
 */
export function useModalFocus(card: RefObject<HTMLElement | null>): void {
  useFocusReturn(card);
  useEffect(() => {
    const el = card.current;
    if (!el) return;
    modalCards.push(el);
    const newest = () => modalCards[modalCards.length - 1] === el;
    if (!el.contains(document.activeElement)) el.focus({ preventScroll: true });
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Tab' || !newest()) return;
      const list = focusables(el);
      const active = document.activeElement as HTMLElement | null;
      const at = active ? list.indexOf(active) : -1;
      const inside = !!active && el.contains(active);
      if (event.shiftKey ? inside && at > 0 : inside && at >= 0 && at < list.length - 1) return;
      event.preventDefault();
      if (!focusFirstOf(event.shiftKey ? [...list].reverse() : list)) el.focus();
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!newest() || !(event.target instanceof Node) || el.contains(event.target)) return;
      if (!focusFirstOf(focusables(el))) el.focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      const i = modalCards.indexOf(el);
      if (i >= 0) modalCards.splice(i, 1);
    };
  }, [card]);
}

const MENU_ITEM = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

/**
 * A menu's keys: its first entry takes focus when it opens, the up and down arrows move between
 * the entries (round the ends), Home and End go to the first and the last; only the entry last
 * focused is a Tab stop; focus goes back when it closes. With `close`, Tab and Shift+Tab close
 * the menu and move on from the element that opened it, as they would from that element itself.
 */
export function useMenuKeys<T extends HTMLElement>(
  shown = true,
  close?: () => void,
): {
  ref: RefObject<T | null>;
  onKeyDown: (event: KeyboardEvent) => void;
} {
  const ref = useRef<T>(null);
  const opener = useFocusReturn(ref);
  const current = useRef(0);
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  // The roving Tab stop, set again after every render (an entry drawn anew comes with its own).
  const rove = useCallback(() => {
    const items = ref.current ? [...ref.current.querySelectorAll<HTMLElement>(MENU_ITEM)] : [];
    const at = Math.min(current.current, items.length - 1);
    items.forEach((el, i) => {
      el.tabIndex = i === at ? 0 : -1;
    });
  }, []);
  useLayoutEffect(rove);
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const onFocusIn = (event: FocusEvent) => {
      const items = [...box.querySelectorAll<HTMLElement>(MENU_ITEM)];
      const at = items.indexOf(event.target as HTMLElement);
      if (at < 0) return;
      current.current = at;
      rove();
    };
    box.addEventListener('focusin', onFocusIn);
    return () => box.removeEventListener('focusin', onFocusIn);
  }, [rove]);
  // A menu still being placed is hidden and takes no focus; its first entry takes it once shown.
  const took = useRef(false);
  useEffect(() => {
    if (!shown || took.current) return;
    took.current = true;
    ref.current?.querySelector<HTMLElement>(MENU_ITEM)?.focus({ preventScroll: true });
  }, [shown]);
  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      const box = ref.current;
      if (!box) return;
      if (event.key === 'Tab' && closeRef.current) {
        event.preventDefault();
        const from = opener.current;
        if (from?.isConnected) {
          const list = focusables(document.body).filter((el) => el === from || !box.contains(el));
          const at = list.indexOf(from);
          const to = at < 0 ? undefined : list[event.shiftKey ? at - 1 : at + 1];
          (to ?? from).focus();
        }
        closeRef.current();
        return;
      }
      const items = [...box.querySelectorAll<HTMLElement>(MENU_ITEM)];
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      let next: number;
      if (event.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length;
      else if (event.key === 'ArrowUp') next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = items.length - 1;
      else return;
      event.preventDefault();
      items[next].focus();
    },
    [opener],
  );
  return { ref, onKeyDown };
}

/**
 * A tab row's keys: the left and right arrows (round the ends), Home and End select a tab and
 * move focus to it; only the selected tab is a Tab stop.
 */
export function useTabKeys<K extends string, T extends HTMLElement = HTMLDivElement>(
  keys: readonly K[],
  selected: K,
  select: (key: K) => void,
): {
  ref: RefObject<T | null>;
  onKeyDown: (event: KeyboardEvent) => void;
  tabProps: (key: K) => { tabIndex: 0 | -1; 'data-tab-key': K };
} {
  const ref = useRef<T>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    const at = Math.max(0, keys.indexOf(selected));
    let next: number;
    if (event.key === 'ArrowRight') next = (at + 1) % keys.length;
    else if (event.key === 'ArrowLeft') next = (at - 1 + keys.length) % keys.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = keys.length - 1;
    else return;
    event.preventDefault();
    const key = keys[next];
    select(key);
    ref.current?.querySelector<HTMLElement>(`[data-tab-key="${key}"]`)?.focus();
  };
  return { ref, onKeyDown, tabProps: (key) => ({ tabIndex: key === selected ? 0 : -1, 'data-tab-key': key }) };
}

let marking = false;

/**
 * Once per page: the root element carries `data-keyboard-focus` from a Tab press until the next
 * pointer press, so that text fields (which match :focus-visible however they got focus) show
 * the focus outline only when focus moved by the keyboard.
 */
export function markKeyboardFocus(): void {
  if (marking || typeof document === 'undefined') return;
  marking = true;
  const root = document.documentElement;
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key === 'Tab') root.setAttribute('data-keyboard-focus', '');
    },
    true,
  );
  const off = () => root.removeAttribute('data-keyboard-focus');
  document.addEventListener('pointerdown', off, true);
  document.addEventListener('mousedown', off, true);
}
