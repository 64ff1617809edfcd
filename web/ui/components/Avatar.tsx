// A person's or a group's round avatar with the person's presence dot.
import { useState } from 'react';
import { Users } from 'lucide-react';
import { presenceColour, colourVars } from '../theme';
import { appStore, type AvatarKind } from './storeLink';
import styles from './Avatar.module.css';

export type PresenceKind = 'away' | 'offline' | 'busy' | 'unknown' | 'online';

/** The presence class of a person, or null when nothing is known. */
export function presenceKind(online: boolean | undefined, status: string | null | undefined): PresenceKind | null {
  if (status === 'away') return 'away';
  if (online === false) return 'offline';
  if (status === 'busy' || status === 'dnd') return 'busy';
  if (typeof status === 'string' && status !== '' && status !== 'available') return 'unknown';
  if (status === 'available' || online === true) return 'online';
  return null;
}

export interface AvatarProps {
  initials: string;
  size?: number;
  online?: boolean;
  status?: string | null;
  group?: boolean;
  dotBg?: string;
  imageUrl?: string | null;
}

function PresenceDot(props: { kind: PresenceKind; status?: string | null; size: number; dotBg?: string }) {
  const { kind, status, size } = props;
  if (kind === 'offline') return null;
  const dot = size >= 40 ? 11 : 10;
  const ring = props.dotBg ?? colourVars.panel;
  const colour = presenceColour(colourVars, status);
  const hollow = kind === 'away';
  return (
    <span
      data-presence={kind}
      className={styles.dot}
      style={{
        width: dot,
        height: dot,
        background: hollow ? ring : colour,
        border: `2px solid ${hollow ? colour : ring}`,
      }}
    >
      {status === 'dnd' && !hollow && (
        <span className={styles.dndBar} style={{ width: dot / 2, height: Math.max(1.4, 0.18 * dot) }} />
      )}
    </span>
  );
}

export function Avatar(props: AvatarProps) {
  const size = props.size ?? 36;
  const kind: AvatarKind = props.group ? 'group' : 'person';
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = props.imageUrl || null;
  // A failure marks only the address that failed; a new address is tried again.
  const showImage = url !== null && failedUrl !== url;
  const presence = props.group ? null : presenceKind(props.online, props.status);

  return (
    <span className={styles.frame} style={{ width: size, height: size }}>
      <span className={styles.face} style={{ width: size, height: size, fontSize: 0.34 * size }}>
        {showImage ? (
          <img
            className={styles.photo}
            src={url}
            alt=""

            onLoad={() => appStore().noteAvatarLoaded(kind)}
            onError={() => {
              setFailedUrl(url);
              appStore().requestAvatarRepair(kind, Date.now());
            }}
          />
        ) : props.group ? (
          <Users size={0.44 * size} aria-hidden="true" />
        ) : (
          props.initials
        )}
      </span>
      {presence && <PresenceDot kind={presence} status={props.status} size={size} dotBg={props.dotBg} />}
    </span>
  );
}

/** An Avatar whose presence comes from the store, or from the fallbacks while the store has none. */
export function PresenceAvatar(
  props: Omit<AvatarProps, 'online' | 'status'> & { userId: string; online?: boolean; status?: string | null },
) {
  const { userId, online, status, ...rest } = props;
  const entry = appStore().usePresence(userId);
  if (entry) return <Avatar {...rest} online={entry.online} status={entry.status ?? null} />;
  return <Avatar {...rest} online={online ?? false} status={status} />;
}
