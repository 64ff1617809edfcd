// The frame pieces every dialog draws: the head of a notice and the footer with its buttons.
import type { ReactNode } from 'react';
import { colourVars } from '../../ui/theme';

/** The head of a notice dialog: a 40 px tile with its icon, the title and the body. */
export function NoticeHead(props: {
  testId: string;
  icon: ReactNode;
  tile: { background: string; colour: string };
  title: string;
  body: string;
}) {
  return (
    <div data-testid={props.testId} style={{ display: 'flex', gap: 14, padding: '20px 20px 18px' }}>
      <span
        style={{
          width: 40,
          height: 40,
          flexShrink: 0,
          borderRadius: 10,
          background: props.tile.background,
          color: props.tile.colour,
          display: 'grid',
          placeItems: 'center',
        }}
      >
        {props.icon}
      </span>
      <div>
        <div style={{ fontSize: 15, fontWeight: 600, color: colourVars.text }}>{props.title}</div>
        <div style={{ fontSize: 12.5, color: colourVars.text2, marginTop: 6, lineHeight: 1.45 }}>{props.body}</div>
      </div>
    </div>
  );
}

export function Footer(props: { children?: ReactNode; start?: ReactNode }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'flex-end',
        gap: 8,
        padding: '12px 16px',
        borderTop: `0.5px solid ${colourVars.border}`,
        background: colourVars.panel,
        flexShrink: 0,
      }}
    >
      {props.start && <div style={{ flex: 1, minWidth: 0 }}>{props.start}</div>}
      {props.children}
    </div>
  );
}
