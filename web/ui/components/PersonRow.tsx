// One person (or one thing a person did) in a list: the avatar, the name over one line of detail,
// and what the list puts before and after them.
import type { HTMLAttributes, ReactNode } from 'react';
import { cx } from './classes';
import styles from './PersonRow.module.css';

/**
 * A row that lights up under the pointer and in the row-active colour while selected. `pick` is
 * the dialogs' row, `list` a tab's list, `feed` the taller row of a feed whose name is bold while
 * `strong`. Every other attribute (the button's, data-qa) goes to the row.
 */
export function PersonRow(
  props: Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'style'> & {
    avatar: ReactNode;
    name: ReactNode;
    sub: ReactNode;
    before?: ReactNode;
    after?: ReactNode;
    variant?: 'pick' | 'list' | 'feed';
    selected?: boolean;
    strong?: boolean;
  },
) {
  const { avatar, name, sub, before, after, variant = 'list', selected, strong, ...rest } = props;
  return (
    <div {...rest} className={cx('chatRow', styles.personRow, styles[variant], selected && styles.selected)}>
      {before}
      {avatar}
      <div className={styles.text}>
        <div className={cx(styles.name, strong && styles.strong)}>{name}</div>
        <div className={styles.sub}>{sub}</div>
      </div>
      {after}
    </div>
  );
}
