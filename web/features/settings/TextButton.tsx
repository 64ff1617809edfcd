// A button drawn as coloured text, for the retry links and the danger actions of the settings pages.
import type { ReactNode } from 'react';
import styles from './TextButton.module.css';

export function TextButton(props: {
  colour: string;
  onClick: () => void;
  children: ReactNode;
  disabled?: boolean;
  fontSize?: number;
}) {
  return (
    <button
      type="button"
      disabled={props.disabled}
      onClick={props.onClick}
      className={styles.button}
      style={{ color: props.colour, fontSize: props.fontSize ?? 12 }}
    >
      {props.children}
    </button>
  );
}
