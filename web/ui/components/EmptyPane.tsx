// The line a list shows in place of its rows: nothing found, nothing yet, still loading.
import type { CSSProperties, ReactNode } from 'react';
import styles from './EmptyPane.module.css';

/**
 * A centred line in the secondary text colour, with `space` pixels above and below it (24 unless
 * told), under a bold `title` when there is one. `qa` is a handle for the tests that drive the
 * real binary.
 */
export function EmptyPane(props: {
  children?: ReactNode;
  title?: ReactNode;
  space?: number;
  role?: 'status';
  qa?: string;
}) {
  const space = props.space === undefined ? undefined : ({ '--empty-space': `${props.space}px` } as CSSProperties);
  return (
    <div className={styles.emptyPane} role={props.role} data-qa={props.qa} style={space}>
      {props.title !== undefined && <div className={styles.title}>{props.title}</div>}
      {props.children}
    </div>
  );
}
