// The upper-cased heading of a section of the tasks panel, with the fold mark when it folds.
import { ChevronRight } from 'lucide-react';
import { colourVars } from '../../ui/theme';
import { uiLocale } from '../../conversations';

export function SectionHeading(props: { text: string; chevron?: boolean }) {
  return (
    <div
      style={{
        fontSize: 11,
        fontWeight: 600,
        letterSpacing: 0.4,
        color: colourVars.text2,
        margin: '6px 0',
        display: 'flex',
        alignItems: 'center',
        gap: 4,
      }}
    >
      {props.chevron !== undefined && (
        <ChevronRight size={12} style={{ transform: props.chevron ? 'rotate(90deg)' : undefined }} aria-hidden="true" />
      )}
      {props.text.toLocaleUpperCase(uiLocale())}
    </div>
  );
}
