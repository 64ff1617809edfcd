// The two local caches with their sizes; the main window clears them on request.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { cacheStats, mediaCacheStats } from '../../cache';
import type { MediaCacheStats, MsgDbStats } from '../../platform/commands';
import { emitAll } from '../../platform/windows';
import { colourVars } from '../../ui/theme';
import { formatSize } from './format';
import { TextButton } from './TextButton';
import styles from './StorageSection.module.css';

export const MSG_CLEAR_WAIT_MS = 1200;
export const MEDIA_CLEAR_WAIT_MS = 900;

type Which = 'msg' | 'media';

export function StorageSection() {
  const { t } = useTranslation('settings');
  const [msg, setMsg] = useState<MsgDbStats | null>(null);
  const [media, setMedia] = useState<MediaCacheStats | null>(null);
  const [clearing, setClearing] = useState<Record<Which, boolean>>({ msg: false, media: false });
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);

  const reads = useRef(0);

  // Reads both figures; a read started later (the one after a clearing) makes this one's answers
  // change nothing.
  const load = useCallback(() => {
    const mine = ++reads.current;
    const latest = () => mine === reads.current;
    cacheStats().then((stats) => latest() && setMsg(stats));
    mediaCacheStats().then(
      (stats) => latest() && setMedia(stats),
      () => latest() && setMedia(null),
    );
  }, []);
  useEffect(() => {
    load();
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, [load]);

  const clear = (which: Which) => {
    if (clearing[which]) return;
    setClearing((c) => ({ ...c, [which]: true }));
    emitAll('settings:cmd', { cmd: which === 'msg' ? 'clearMsgCache' : 'clearMediaCache' });
    const timer = setTimeout(
      () => {
        load();
        setClearing((c) => ({ ...c, [which]: false }));
      },
      which === 'msg' ? MSG_CLEAR_WAIT_MS : MEDIA_CLEAR_WAIT_MS,
    );
    timers.current.push(timer);
  };

  const card = (which: Which, title: string, stats: string, desc: string) => (
    <div data-testid={`storage-${which}`} className={styles.card}>
      <div className={styles.head}>
        <div className={styles.grow}>
          <div className={styles.title}>{title}</div>
          <div className={styles.size} data-testid={`storage-${which}-stats`}>
            {stats}
          </div>
        </div>
        <TextButton colour={colourVars.danger} fontSize={12.5} disabled={clearing[which]} onClick={() => clear(which)}>
          {clearing[which] ? t('storage.clearing') : t('storage.clear')}
        </TextButton>
      </div>
      <div className={styles.hint}>{desc}</div>
    </div>
  );

  return (
    <>
      {card(
        'msg',
        t('storage.msg.title'),
        msg ? t('storage.msg.stats', { boyut: formatSize(msg.dbBytes), count: msg.messages }) : '—',
        t('storage.msg.desc'),
      )}
      {card(
        'media',
        t('storage.media.title'),
        media ? t('storage.media.stats', { boyut: formatSize(media.bytes), count: media.files }) : '—',
        t('storage.media.desc'),
      )}
    </>
  );
}
