// Pieces the dialogs share: the footer, the person row with its check mark, and the filter.
import type { ReactNode } from 'react';
import { Check } from 'lucide-react';
import { PresenceAvatar, buttonProps, trLower } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import type { DirectoryEntry } from '../../store';

export const str = (value: unknown) => (typeof value === 'string' ? value : '');

/** Whether the name holds the query, both lower-cased with Turkish rules. */
export function nameMatches(name: unknown, query: string): boolean {
  return trLower(str(name)).includes(trLower(query.trim()));
}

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

export function CheckMark(props: { on: boolean }) {
  return (
    <span
      aria-hidden="true"
      style={{
        width: 20,
        height: 20,
        flexShrink: 0,
        borderRadius: 10,
        border: props.on ? 'none' : `1.5px solid ${colourVars.muted}`,
        background: props.on ? colourVars.brand : 'transparent',
        display: 'grid',
        placeItems: 'center',
        boxSizing: 'border-box',
      }}
    >
      {props.on && <Check size={12} style={{ color: colourVars.onBrand }} strokeWidth={3} />}
    </span>
  );
}

export function PersonPick(props: {
  person: DirectoryEntry;
  on?: boolean;
  checkFirst?: boolean;
  trailing?: ReactNode;
  onPress: () => void;
}) {
  const { person } = props;
  return (
    <div
      {...buttonProps(props.onPress, str(person.name))}
      role={props.on === undefined ? 'button' : 'checkbox'}
      aria-checked={props.on === undefined ? undefined : props.on}
      className="chatRow"
      data-qa="pick-person"
      style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '7px 16px', cursor: 'pointer' }}
    >
      {props.checkFirst && props.on !== undefined && <CheckMark on={props.on} />}
      <PresenceAvatar
        userId={person.userId}
        initials={str(person.initials) || '?'}
        imageUrl={person.avatarUrl ?? null}
        size={32}
        online={person.online}
        status={person.status}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13.5,
            fontWeight: 500,
            color: colourVars.text,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {person.name}
        </div>
        <div style={{ fontSize: 12, color: colourVars.text2 }}>{str(person.title)}</div>
      </div>
      {props.trailing}
      {!props.checkFirst && props.on !== undefined && <CheckMark on={props.on} />}
    </div>
  );
}
