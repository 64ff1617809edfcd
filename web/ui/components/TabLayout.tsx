// The parts of a main-window tab that lists things: the 300 px side panel (the list column on
// the left, the details on the right) and the hero with the logo, a title and a line of help
// that fills the rest.
import type { HTMLAttributes, Ref } from 'react';
import { colourVars } from '../theme';
import { LogoMark } from './LogoMark';
import { cx } from './classes';
import styles from './TabLayout.module.css';

/** A 300 px column in the panel colour, parted from the content beside it by a hairline. */
export function SidePanel(
  props: HTMLAttributes<HTMLElement> & {
    as?: 'div' | 'section' | 'aside';
    side?: 'left' | 'right';
    ref?: Ref<HTMLElement>;
  },
) {
  const { as: Tag = 'div', side = 'left', className, ref, ...rest } = props;
  return (
    <Tag
      {...rest}
      ref={ref as Ref<HTMLDivElement>}
      className={cx(styles.sidePanel, side === 'left' ? styles.left : styles.right, className)}
    />
  );
}

/** The hero beside a tab's list; the line under the title only where there is one. */
export function TabHero(props: { title: string; sub?: string; qa?: string }) {
  return (
    <div className={styles.tabHero} data-qa={props.qa}>
      <LogoMark colour={colourVars.brand} size={44} />
      <div className={styles.heroTitle}>{props.title}</div>
      {props.sub && <div className={styles.heroSub}>{props.sub}</div>}
    </div>
  );
}
