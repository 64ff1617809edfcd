// A menu at a point of the window that stays inside it and closes on outside presses, Escape and scrolls.
import { useLayoutEffect, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useMenuKeys } from './focus';
import styles from './ContextMenu.module.css';

export const MENU_EDGE = 8;

/** Where a box of the given size opens at a point: moved left, or upwards, to stay inside the window. */
export function placeMenu(
  at: { x: number; y: number },
  box: { width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  const x =
    at.x + box.width > viewport.width - MENU_EDGE ? Math.max(MENU_EDGE, viewport.width - box.width - MENU_EDGE) : at.x;
  const y = at.y + box.height > viewport.height - MENU_EDGE ? Math.max(MENU_EDGE, at.y - box.height) : at.y;
  return { x, y };
}

export function ContextMenu(props: {
  /** Not read (the colours come from the theme's custom properties); callers still converting may hand it. */
  position: { x: number; y: number };
  onClose: () => void;
  minWidth?: number;
  closeOnScroll?: boolean;
  /** The menu's name for assistive technology; a general "actions" name without one. */
  label?: string;
  children?: ReactNode;
}) {
  const { position } = props;
  const { t } = useTranslation('common');
  const [placed, setPlaced] = useState<{ x: number; y: number } | null>(null);
  const keys = useMenuKeys<HTMLDivElement>(placed !== null);
  const box = keys.ref;
  const close = useRef(props.onClose);
  useEffect(() => {
    close.current = props.onClose;
  });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPlaced(placeMenu(position, rect, { width: window.innerWidth, height: window.innerHeight }));
  }, [position, box]);

  const closeOnScroll = props.closeOnScroll ?? true;
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (box.current && event.target instanceof Node && box.current.contains(event.target)) return;
      close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      event.stopImmediatePropagation();
      close.current();
    };
    const onScroll = () => close.current();
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    if (closeOnScroll) document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [closeOnScroll, box]);

  return (
    <div
      className={styles.contextMenu}
      ref={box}
      role="menu"
      aria-label={props.label ?? t('actionsMenu')}
      onKeyDown={keys.onKeyDown}
      style={{
        left: placed?.x ?? position.x,
        top: placed?.y ?? position.y,
        visibility: placed ? 'visible' : 'hidden',
        minWidth: props.minWidth ?? 150,
      }}
    >
      {props.children}
    </div>
  );
}
