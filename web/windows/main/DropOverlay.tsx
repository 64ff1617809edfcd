// The cover shown while files are dragged over an open chat; it takes no pointer events.
import { useTranslation } from 'react-i18next';
import { Upload } from 'lucide-react';
import { useTheme, colourVars } from '../../ui/theme';
import { useAppStore } from '../../store';

export function DropOverlay() {
  const { t } = useTranslation('chat');
  const { dark } = useTheme();
  const name = useAppStore((s) => s.chats.find((c) => c.id === s.sel)?.name ?? '');
  return (
    <div
      data-testid="drop-overlay"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 40,
        pointerEvents: 'none',
        background: dark ? 'rgba(5,25,31,0.85)' : 'rgba(234,244,245,0.9)',
        border: `2.5px dashed ${colourVars.brand}`,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
      }}
    >
      <Upload size={44} style={{ color: colourVars.brand }} />
      <div style={{ fontSize: 16, fontWeight: 600, color: colourVars.text }}>{t('dnd.title')}</div>
      <div style={{ fontSize: 13, color: colourVars.text2 }}>{t('dnd.sub', { sohbet: name })}</div>
    </div>
  );
}
