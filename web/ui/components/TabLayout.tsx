// The parts of a main-window tab that lists things: the 300 px side panel (the list column on
// the left, the details on the right) and the hero with the logo, a title and a line of help
// that fills the rest.
import type { HTMLAttributes, Ref } from 'react';
import { colourVars } from '../theme';
import { LogoMark } from './LogoMark';

/** A 300 px column in the panel colour, parted from the content beside it by a hairline. */
export function SidePanel(
  props: HTMLAttributes<HTMLElement> & {
    as?: 'div' | 'section' | 'aside';
    side?: 'left' | 'right';
    ref?: Ref<HTMLElement>;
  },
) {
  const { as: Tag = 'div', side = 'left', style, ref, ...rest } = props;
  const hairline = `0.5px solid ${colourVars.border}`;
  return (
    <Tag
      {...rest}
      ref={ref as Ref<HTMLDivElement>}
      style={{
        width: 300,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        background: colourVars.panel,
        ...(side === 'left' ? { borderRight: hairline } : { borderLeft: hairline }),
        color: colourVars.text,
        minHeight: 0,
        ...style,
      }}
    />
  );
}

/** The hero beside a tab's list. */
export function TabHero(props: { title: string; sub: string; qa?: string }) {
  return (
    <div
      data-qa={props.qa}
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        color: colourVars.text2,
        fontSize: 12.5,
        padding: 24,
        textAlign: 'center',
      }}
    >
      <LogoMark colour={colourVars.brand} size={44} />
      <div style={{ fontSize: 15, fontWeight: 600, color: colourVars.text }}>{props.title}</div>
      <div style={{ maxWidth: 360 }}>{props.sub}</div>
    </div>
  );
}
