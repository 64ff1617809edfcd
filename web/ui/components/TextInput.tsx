// The boxed text field of forms, panels and popovers, and its many-line form.
import type { InputHTMLAttributes, Ref, TextareaHTMLAttributes } from 'react';
import { cx } from './classes';
import styles from './TextInput.module.css';

type Look = {
  /** The login window's taller field (and the prompts drawn like it); otherwise the regular one. */
  large?: boolean;
  /** Large tabular digits: a code or a telephone number. */
  digits?: boolean;
  /** Room at the end for a control laid over the field (the eye of a password). */
  endControl?: boolean;
};

/**
 * A one-line field: every native prop and the ref reach the input; `aria-invalid` also draws the
 * border in the danger colour, so a refused value is told to the eye and to assistive technology
 * at once.
 */
export function TextInput(props: InputHTMLAttributes<HTMLInputElement> & Look & { ref?: Ref<HTMLInputElement> }) {
  const { large, digits, endControl, className, ...rest } = props;
  return (
    <input
      type="text"
      {...rest}
      className={cx(
        styles.field,
        large ? styles.large : styles.regular,
        digits && styles.digits,
        endControl && styles.endControl,
        className,
      )}
    />
  );
}

/** A field of several lines with the same look, growing only downwards when the user drags it. */
export function TextArea(props: TextareaHTMLAttributes<HTMLTextAreaElement> & { ref?: Ref<HTMLTextAreaElement> }) {
  const { className, ...rest } = props;
  return <textarea {...rest} className={cx(styles.field, styles.area, className)} />;
}
