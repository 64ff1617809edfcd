// A key of the telephone keypads: the dial pad of main and the in-call keypad of `call-compact`.
import { cx } from '../../../ui/components';
import styles from './DialKey.module.css';

export const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'] as const;

/** A round key of a telephone keypad. */
export function DialKey(props: {
  digit: string;
  onPress: (digit: string) => void;
  disabled?: boolean;
  /** The key's colours. */
  className?: string;
}) {
  return (
    <button
      type="button"
      data-qa={`pstn-key-${props.digit}`}
      disabled={props.disabled}
      onClick={() => props.onPress(props.digit)}
      className={cx(styles.key, props.className)}
    >
      {props.digit}
    </button>
  );
}
