// The footer with its buttons that the main window's dialogs draw.
import type { ReactNode } from 'react';
import styles from './DialogFrame.module.css';

/** The foot of a dialog: its buttons at the end, and what it says beside them at the start. */
export function Footer(props: { children?: ReactNode; start?: ReactNode }) {
  return (
    <div className={styles.footer}>
      {props.start && <div className={styles.start}>{props.start}</div>}
      {props.children}
    </div>
  );
}
