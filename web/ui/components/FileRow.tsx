// One file in a list, a tray or a message: its picture, its name over one line of facts, and what
// the place puts after them.
import type { HTMLAttributes, ReactNode } from 'react';
import { cx } from './classes';
import styles from './FileRow.module.css';

/**
 * A file's row: `thumb` (its picture or mark), the name on one line that ends in an ellipsis, the
 * `meta` line under it (size and date, or how far a transfer is) and `progress` under that, then
 * `after` (the row's actions). `list` is the files tab's row;
 * `card` a staged attachment, with the brand ring while `selected`; `bubble` the body of a
 * message's file card, in the bubble's own text size and colour, with a pointer while `pressable`.
 * `metaQa` is a handle on the meta line; every other attribute (the button's, data-qa) goes to
 * the row.
 */
export function FileRow(
  props: Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'style'> & {
    thumb: ReactNode;
    name: ReactNode;
    meta: ReactNode;
    metaQa?: string;
    progress?: ReactNode;
    after?: ReactNode;
    variant: 'list' | 'card' | 'bubble';
    selected?: boolean;
    pressable?: boolean;
  },
) {
  const { thumb, name, meta, metaQa, progress, after, variant, selected, pressable, ...rest } = props;
  return (
    <div
      {...rest}
      className={cx(styles.fileRow, styles[variant], selected && styles.selected, pressable && styles.pressable)}
    >
      {thumb}
      <div className={styles.text}>
        <div className={styles.name}>{name}</div>
        <div className={styles.meta} data-qa={metaQa}>
          {meta}
        </div>
        {progress}
      </div>
      {after}
    </div>
  );
}
