// The rounded search field of lists and dialogs; focused when it mounts.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Search } from 'lucide-react';
import { fontStack, type ColourSet } from '../theme';

export function SearchField(props: {
  theme: ColourSet;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
}) {
  const { theme } = props;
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
        background: theme.input,
        color: theme.muted,
        cursor: 'text',
      }}
    >
      <Search size={15} aria-hidden="true" />
      <input
        ref={input}
        type="text"
        value={props.value}
        placeholder={props.placeholder ?? t('directory.searchPlaceholder')}
        onChange={(event) => props.onChange(event.target.value)}
        style={{
          flex: 1,
          minWidth: 0,
          border: 'none',
          outline: 'none',
          background: 'transparent',
          color: theme.text,
          fontSize: 13,
          fontFamily: fontStack,
        }}
      />
    </label>
  );
}
