// Picking people in a dialog: the person row with its check mark, and the name filter.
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
