// A labelled row of chips in the new-task popover.
import styles from './ChipSection.module.css';

export function ChipSection(props: { label: string; children?: React.ReactNode }) {
  return (
    <div>
      <div className={styles.title}>{props.label}</div>
      <div className={styles.chips}>{props.children}</div>
    </div>
  );
}
