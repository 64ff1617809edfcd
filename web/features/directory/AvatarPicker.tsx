// A clickable avatar with a camera badge that chooses a picture: the file dialog offers images
// only, and while the chosen picture is on its way the avatar is dimmed and takes no clicks.
import { useRef, useState } from 'react';
import { Camera } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';

import styles from './AvatarPicker.module.css';

export function AvatarPicker(props: {
  /** The camera badge's diameter. */
  badge: number;
  label: string;
  onFile: (file: File) => Promise<unknown>;
  children: React.ReactNode;
  testId?: string;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const choose = () => {
    if (!busy) input.current?.click();
  };
  return (
    <span
      className={cx(styles.avatarPicker, busy && styles.busy)}
      {...buttonProps(choose, props.label)}
      title={props.label}
      data-qa={props.testId}
      data-busy={busy ? 'true' : undefined}
      aria-disabled={busy ? true : undefined}
    >
      {props.children}
      <span
        className={styles.cameraBadge}
        style={{ width: props.badge, height: props.badge, borderRadius: props.badge / 2 }}
      >
        <Camera size={Math.round(props.badge / 2)} aria-hidden="true" />
      </span>
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => {
          const file = e.target.files?.[0];
          // The same picture may be chosen again after a failure.
          e.target.value = '';
          if (!file) return;
          setBusy(true);
          void props.onFile(file).finally(() => setBusy(false));
        }}
      />
    </span>
  );
}
