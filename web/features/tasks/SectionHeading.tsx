// The upper-cased heading of a section of the tasks panel, with the fold mark when it folds.
import { ChevronRight } from 'lucide-react';
import { cx } from '../../ui/components';
import { uiLocale } from '../../conversations';
import styles from './SectionHeading.module.css';

export function SectionHeading(props: { text: string; chevron?: boolean }) {
  return (
    <div className={styles.heading}>
      {props.chevron !== undefined && (
        <ChevronRight size={12} className={cx(props.chevron && styles.open)} aria-hidden="true" />
      )}
      {props.text.toLocaleUpperCase(uiLocale())}
    </div>
  );
}
