// Closing a panel on a mouse press outside it.
import { useEffect, useRef, type RefObject } from 'react';

/**
 * Calls `onOutside` on every mouse press whose target lies outside `box` (and outside what
 * `alsoInside` names, such as the button that toggles the panel), while `active` holds.
 */
export function usePressOutside(
  box: RefObject<HTMLElement | null>,
  onOutside: () => void,
  active = true,
  alsoInside?: (target: Element) => boolean,
): void {
  const latest = useRef({ onOutside, alsoInside });
  latest.current = { onOutside, alsoInside };
  useEffect(() => {
    if (!active) return undefined;
    const onPress = (e: MouseEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && (box.current?.contains(target) || latest.current.alsoInside?.(target))) return;
      latest.current.onOutside();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [box, active]);
}
