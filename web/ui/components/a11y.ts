// Keyboard helpers: the Escape hook and the properties that make any element act as a button.
import { useEffect, useRef, type KeyboardEvent } from 'react';

/** While enabled, Escape runs the action and goes no further (captured on the window). */
export function useEscape(action: () => void, enabled = true): void {
  const latest = useRef(action);
  useEffect(() => {
    latest.current = action;
  });
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      event.stopImmediatePropagation();
      latest.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [enabled]);
}

export interface ButtonProps {
  role: 'button';
  tabIndex: 0;
  'aria-label'?: string;
  onClick: () => void;
  onKeyDown: (event: KeyboardEvent) => void;
}

/** Role button, focusable, named by the label; click, Enter or Space run the action. */
export function buttonProps(action: () => void, label?: string): ButtonProps {
  return {
    role: 'button',
    tabIndex: 0,
    ...(label !== undefined ? { 'aria-label': label } : {}),
    onClick: action,
    onKeyDown: (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      action();
    },
  };
}
