// The files tab: files and media shared in all of the user's chats, newest first, with a name
// search and type chips, and the download history of this computer.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { File as FileIcon, FolderOpen, Play, Users, User, X } from 'lucide-react';
import { buttonProps, FileRow, NameText, TextInput, cx } from '../../ui/components';
import { api, type FileItem } from '../../session';
import { setViewer, showChatsTab, showToast } from '../../store';
import { formatSize, listTime, paletteColor, selectChat } from '../../conversations';
import {
  cancelDownload,
  downloadPercent,
  downloadToDisk,
  revealInFolder,
  revealWithNotice,
  useDownload,
  useDownloadHistory,
  type HistoryEntry,
} from './downloads';
import { useThumbnail } from './media';
import { isImage, isOffice, isVideo } from './mime';
import styles from './FilesTab.module.css';

type Chip = 'all' | 'media' | 'file' | 'downloads';
const CHIPS: Chip[] = ['all', 'media', 'file', 'downloads'];
const PAGE = 50;
const DEBOUNCE_MS = 300;

export type { FileItem };

/** The Turkish-aware folded form a name search compares. */
export function foldName(text: string): string {
  return text
    .replace(/[İIı]/g, 'i')
    .replace(/Ğ/g, 'ğ')
    .replace(/Ü/g, 'ü')
    .replace(/Ş/g, 'ş')
    .replace(/Ö/g, 'ö')
    .replace(/Ç/g, 'ç')
    .toLowerCase();
}

function LoadingMore() {
  const { t } = useTranslation('common');
  return <div className={styles.loadingMore}>{t('loading')}</div>;
}

const ListEnd = () => <div className={styles.listEnd} />;

/** Opens the chat a file was shared in. */
export function goToChatFromFile(convId: string): void {
  showChatsTab();
  selectChat(convId);
}

/** The picture of a listed file: its thumbnail, a video mark on its colour, or a file mark. */
export function Tile(props: { item: Pick<FileItem, 'fileId' | 'mime' | 'thumbnailUrl'>; size?: number | string }) {
  const { item, size = 44 } = props;
  const thumb = useThumbnail(isImage(item.mime) && !item.thumbnailUrl ? item.fileId : undefined);
  const colour = paletteColor(item.fileId);
  const url = item.thumbnailUrl ?? thumb.url;
  const box = { width: size, height: size } as const;
  if (isImage(item.mime))
    return (
      <div
        className={styles.tile}
        style={{ ...box, background: url ? `center / cover no-repeat url("${url}")` : colour }}
      />
    );
  if (isVideo(item.mime))
    return (
      <div className={styles.tile} style={{ ...box, background: colour }}>
        <Play size={18} className={styles.playIcon} />
      </div>
    );
  return (
    <div className={cx(styles.tile, styles.fileMark)} style={box}>
      <FileIcon size={18} />
    </div>
  );
}

function ListedFile(props: { item: FileItem }) {
  const { t } = useTranslation('common');
  const { item } = props;
  const download = useDownload(item.fileId);
  const viewable = isImage(item.mime) || item.mime === 'application/pdf' || isOffice(item.mime);
  const pct = download ? downloadPercent(download) : null;
  const start = () =>
    void downloadToDisk(item.fileId, item.name, item.sizeBytes).catch(() => showToast(t('errors:downloadFailed')));
  const open = () =>
    setViewer({
      fileId: item.fileId,
      color: paletteColor(item.fileId),
      label: item.name,
      sizeBytes: item.sizeBytes,
      ...(isImage(item.mime) ? {} : { mime: item.mime }),
    });
  const rowClick = () => {
    if (viewable) open();
    else if (!download) start();
  };
  let button: { text: string; run: () => void };
  if (viewable) button = { text: t('fileActions.open'), run: open };
  else if (download?.phase === 'active')
    button = { text: t('fileActions.cancel'), run: () => cancelDownload(item.fileId) };
  else if (download?.phase === 'done' && download.path) {
    const path = download.path;
    button = {
      text: t('fileActions.revealWin'),
      run: () => void revealInFolder(path).then((r) => r !== 'ok' && showToast(t('errors:revealFailed'))),
    };
  } else button = { text: t('fileActions.download'), run: start };
  const meta =
    download?.phase === 'active'
      ? pct !== null
        ? t('download.pctSize', { yuzde: pct, boyut: formatSize(download.total) })
        : `${t('download.downloading')} · ${formatSize(download.loaded)}`
      : `${formatSize(item.sizeBytes)} · ${listTime(item.sentAt)}`;
  return (
    <FileRow
      variant="list"
      data-qa="files-row"
      data-file-id={item.fileId}
      {...buttonProps(rowClick)}
      thumb={<Tile item={item} />}
      name={<NameText name={item.name} />}
      meta={meta}
      progress={
        download?.phase === 'active' && (
          <div className={styles.bar}>
            <div className={styles.barFill} style={{ width: `${pct ?? 30}%` }} />
          </div>
        )
      }
      after={
        <>
          <span
            className={styles.row}
            onClick={(e) => {
              e.stopPropagation();
              goToChatFromFile(item.conversationId);
            }}
            title={t('files.goToChat', { sohbet: item.conversationName })}
          >
            {item.conversationType === 'group' ? <Users size={13} /> : <User size={13} />}
            {item.conversationName}
          </span>
          <span
            className={styles.filesAction}
            onClick={(e) => {
              e.stopPropagation();
              button.run();
            }}
            data-qa="files-action"
          >
            {button.text}
          </span>
        </>
      }
    />
  );
}

function HistoryRow(props: { entry: HistoryEntry }) {
  const { t } = useTranslation('common');
  const { entry } = props;
  const reveal = () => void revealWithNotice(entry.path);
  return (
    <div
      className={cx(styles.downloadRow, entry.missing && styles.missing)}
      data-qa="download-row"
      {...(entry.missing ? {} : buttonProps(reveal))}
    >
      <div className={styles.historyTile}>{entry.missing ? <FileIcon size={18} /> : <FolderOpen size={18} />}</div>
      <div className={styles.rowText}>
        <div className={styles.historyName}>
          <NameText name={entry.name} />
        </div>
        <div className={styles.meta}>{entry.missing ? t('files.downloadsMissing') : listTime(entry.at)}</div>
      </div>
    </div>
  );
}

export function FilesTab() {
  const { t } = useTranslation('common');
  const [chip, setChip] = useState<Chip>('all');
  const [text, setText] = useState('');
  const searchField = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [items, setItems] = useState<FileItem[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const fetching = useRef(false);
  const epoch = useRef(0);
  const [reload, setReload] = useState(0);
  const history = useDownloadHistory();

  useEffect(() => {
    const timer = setTimeout(() => setQuery(text.trim()), DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);

  useEffect(() => {
    if (chip === 'downloads') return;
    const mine = ++epoch.current;
    setItems(null);
    setFailed(false);
    setCursor(null);
    api.meFiles(chip, null, PAGE, query || undefined).then(
      (page) => {
        if (epoch.current !== mine) return;
        setItems(page.items);
        setCursor(page.nextCursor ?? null);
      },
      () => epoch.current === mine && setFailed(true),
    );
  }, [chip, query, reload]);

  const more = () => {
    // One page at a time, even when the list reports its end twice before the next render.
    if (!cursor || fetching.current || chip === 'downloads') return;
    const mine = epoch.current;
    fetching.current = true;
    setLoadingMore(true);
    const done = () => {
      fetching.current = false;
      setLoadingMore(false);
    };
    api.meFiles(chip, cursor, PAGE, query || undefined).then((page) => {
      done();
      if (epoch.current !== mine) return;
      setItems((list) => {
        const seen = new Set((list ?? []).map((x) => x.fileId));
        return [...(list ?? []), ...page.items.filter((x) => !seen.has(x.fileId))];
      });
      setCursor(page.nextCursor ?? null);
    }, done);
  };

  const shownHistory = useMemo(() => {
    const needle = foldName(text.trim());
    return needle ? history.filter((e) => foldName(e.name).includes(needle)) : history;
  }, [history, text]);

  const chipLabel: Record<Chip, string> = {
    all: t('files.chipAll'),
    media: t('files.chipMedia'),
    file: t('files.chipFile'),
    downloads: t('files.chipDownloads'),
  };
  const emptyText: Record<Chip, string> = {
    all: t('files.emptyAll'),
    media: t('files.emptyMedia'),
    file: t('files.emptyFile'),
    downloads: t('files.downloadsEmpty'),
  };
  const searching = (chip === 'downloads' ? text.trim() : query) !== '';
  const empty = (hint: string) => (
    <div className={styles.emptyPane}>
      <div className={styles.emptyTitle}>
        {searching ? t('files.searchEmpty', { sorgu: chip === 'downloads' ? text.trim() : query }) : emptyText[chip]}
      </div>
      <div className={styles.emptyHint}>{searching ? t('files.searchEmptyHint') : hint}</div>
    </div>
  );

  let body;
  if (chip === 'downloads')
    body =
      shownHistory.length === 0
        ? empty(t('files.downloadsEmptyHint'))
        : shownHistory.map((e) => <HistoryRow key={e.path} entry={e} />);
  else if (failed)
    body = (
      <div className={styles.failedPane}>
        <div className={styles.failedTitle}>{t('files.loadFailed')}</div>
        <span className={styles.retry} {...buttonProps(() => setReload((n) => n + 1))}>
          {t('retry')}
        </span>
      </div>
    );
  else if (!items) body = <div className={styles.loading}>{t('loading')}</div>;
  else if (items.length === 0) body = empty(t('files.emptyHint'));
  const listed = chip !== 'downloads' && !failed && items !== null && items.length > 0;

  return (
    <div className={styles.filesTab} data-testid="files-tab">
      <div className={styles.head}>
        <div className={styles.title}>{t('files.title')}</div>
        <div className={styles.subtitle}>{t('files.subtitle')}</div>
        <div className={styles.controls}>
          <div className={styles.chips}>
            {CHIPS.map((c) => (
              <span
                className={cx(styles.chip, chip === c && styles.chipOn)}
                key={c}
                {...buttonProps(() => setChip(c))}
                data-qa={`files-chip-${c}`}
              >
                {chipLabel[c]}
              </span>
            ))}
          </div>
          <div className={styles.filesSearch}>
            <TextInput
              ref={searchField}
              value={text}
              endControl
              data-qa="files-search"
              placeholder={t('files.searchPlaceholder')}
              aria-label={t('files.searchPlaceholder')}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => e.key === 'Escape' && setText('')}
            />
            {text !== '' && (
              // The clear mark empties the search and leaves the caret in the field for the next one.
              <span
                {...buttonProps(() => {
                  setText('');
                  searchField.current?.focus();
                }, t('common:close'))}
                className={styles.searchClear}
                data-qa="files-search-clear"
              >
                <X size={14} aria-hidden="true" />
              </span>
            )}
          </div>
        </div>
      </div>
      <div className={cx(styles.filesList, !listed && styles.scrolls)} data-qa="files-list">
        {listed ? (
          // Only the rows near the viewport are mounted; reaching the end asks for the next page.
          <Virtuoso
            style={{ height: '100%' }}
            data={items}
            computeItemKey={(_, item) => item.fileId}
            increaseViewportBy={{ top: 200, bottom: 400 }}
            endReached={more}
            itemContent={(_, item) => (
              <div className={styles.listItem}>
                <ListedFile item={item} />
              </div>
            )}
            components={{ Footer: loadingMore ? LoadingMore : ListEnd }}
          />
        ) : (
          <div className={styles.listBody}>{body}</div>
        )}
      </div>
    </div>
  );
}
