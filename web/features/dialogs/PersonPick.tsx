// Picking people in a dialog: the person row with its check mark, and the name filter.
import type { ReactNode } from 'react';
import { Check } from 'lucide-react';
import { PersonRow, PresenceAvatar, buttonProps, cx, trLower } from '../../ui/components';
import type { DirectoryEntry } from '../../store';
import styles from './PersonPick.module.css';

export const str = (value: unknown) => (typeof value === 'string' ? value : '');

/** Whether the name holds the query, both lower-cased with Turkish rules. */
export function nameMatches(name: unknown, query: string): boolean {
  return trLower(str(name)).includes(trLower(query.trim()));
}

export function CheckMark(props: { on: boolean }) {
  return (
    <span aria-hidden="true" className={cx(styles.checkMark, props.on && styles.on)}>
      {props.on && <Check size={12} className={styles.tick} strokeWidth={3} />}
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
    <PersonRow
      {...buttonProps(props.onPress, str(person.name))}
      role={props.on === undefined ? 'button' : 'checkbox'}
      aria-checked={props.on === undefined ? undefined : props.on}
      data-qa="pick-person"
      variant="pick"
      before={props.checkFirst && props.on !== undefined && <CheckMark on={props.on} />}
      avatar={
        <PresenceAvatar
          userId={person.userId}
          initials={str(person.initials) || '?'}
          imageUrl={person.avatarUrl ?? null}
          size={32}
          online={person.online}
          status={person.status}
        />
      }
      name={person.name}
      sub={str(person.title)}
      after={
        <>
          {props.trailing}
          {!props.checkFirst && props.on !== undefined && <CheckMark on={props.on} />}
        </>
      }
    />
  );
}
