// The two parts of a main-window tab that lists things: the 300 px list column on the left and
// the hero with the logo, a title and a line of help that fills the rest.
import type { CSSProperties } from 'react';
import type { ColourSet } from '../theme';
import { LogoMark } from './LogoMark';

/** The style of a tab's list column. */
export function tabColumnStyle(theme: ColourSet): CSSProperties {
  return {
    width: 300,
    flexShrink: 0,
    display: 'flex',
    flexDirection: 'column',
    background: theme.panel,
    borderRight: `0.5px solid ${theme.border}`,
    color: theme.text,
  };
}

/** The hero beside a tab's list. */
export function TabHero(props: { theme: ColourSet; title: string; sub: string; qa?: string }) {
  const { theme } = props;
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
        color: theme.text2,
        fontSize: 12.5,
        padding: 24,
        textAlign: 'center',
      }}
    >
      <LogoMark colour={theme.brand} size={44} />
      <div style={{ fontSize: 15, fontWeight: 600, color: theme.text }}>{props.title}</div>
      <div style={{ maxWidth: 360 }}>{props.sub}</div>
    </div>
  );
}
