// The rounded search field of lists and dialogs; focused when it mounts.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Search } from 'lucide-react';
import { fontStack, colourVars } from '../theme';
import { BareInput } from './BareInput';

export function SearchField(props: { value: string; onChange: (text: string) => void; placeholder?: string }) {
  const { t } = useTranslation('chat');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);
  return (
    <label
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        height: 34,
        margin: '12px 16px 4px',
        padding: '0 12px',
        borderRadius: 10,
        background: colourVars.input,
        color: colourVars.muted,
        cursor: 'text',
      }}
    >
      <Search size={15} aria-hidden="true" />
      <BareInput
        ref={input}
        type="text"
        value={props.value}
        placeholder={props.placeholder ?? t('directory.searchPlaceholder')}
        onChange={(event) => props.onChange(event.target.value)}
        fontSize={13}
        style={{ fontFamily: fontStack }}
      />
    </label>
  );
}
