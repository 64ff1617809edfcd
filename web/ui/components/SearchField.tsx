// The rounded search field of lists and dialogs; focused when it mounts.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Search } from 'lucide-react';
import { BareInput } from './BareInput';
import styles from './SearchField.module.css';

export function SearchField(props: { value: string; onChange: (text: string) => void; placeholder?: string }) {
  const { t } = useTranslation('chat');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);
  return (
    <label className={styles.searchField}>
      <Search size={15} aria-hidden="true" />
      <BareInput
        ref={input}
        type="text"
        value={props.value}
        placeholder={props.placeholder ?? t('directory.searchPlaceholder')}
        onChange={(event) => props.onChange(event.target.value)}
        fontSize={13}
      />
    </label>
  );
}
