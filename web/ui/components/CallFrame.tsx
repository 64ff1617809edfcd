// The frame every call window draws its page in: the call colours over a vertical gradient,
// filling the window. The small windows are cards: rounded, with a hairline border, and their
// content in a column.
import type { CSSProperties, HTMLAttributes } from 'react';
import { callTheme, fontStack } from '../theme';

const fill: CSSProperties = {
  position: 'relative',
  height: '100vh',
  boxSizing: 'border-box',
  overflow: 'hidden',
  fontFamily: fontStack,
  color: callTheme.text,
  background: `linear-gradient(180deg, ${callTheme.bgTop}, ${callTheme.bgBottom})`,
  userSelect: 'none',
};

/** The call window's page, its main landmark. */
export function CallFrame(props: HTMLAttributes<HTMLElement> & { radius?: number }) {
  const { radius, style, ...rest } = props;
  const card: CSSProperties | null = radius
    ? { borderRadius: radius, border: `0.5px solid ${callTheme.border}`, display: 'flex', flexDirection: 'column' }
    : null;
  return <main {...rest} style={{ ...fill, ...card, ...style }} />;
}
