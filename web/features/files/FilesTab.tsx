// The files tab: files and media shared in all of the user's chats, newest first, with a name
// search and type chips, and the download history of this computer.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { File as FileIcon, FolderOpen, Play, Users, User } from 'lucide-react';
import { buttonProps, NameText } from '../../ui/components';
import { colourVars } from '../../ui/theme';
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
  return (
    <div style={{ maxWidth: 920, margin: '0 auto', padding: 12, color: colourVars.muted, fontSize: 12.5 }}>
      {t('loading')}
    </div>
  );
}

const ListEnd = () => <div style={{ height: 16 }} />;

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
  const box = {
    width: size,
    height: size,
    borderRadius: 9,
    flexShrink: 0,
    display: 'grid',
    placeItems: 'center',
  } as const;
  if (isImage(item.mime))
    return <div style={{ ...box, background: url ? `center / cover no-repeat url("${url}")` : colour }} />;
  if (isVideo(item.mime))
    return (
      <div style={{ ...box, background: colour }}>
        <Play size={18} color="#fff" />
      </div>
    );
  return (
    <div style={{ ...box, background: 'rgba(127,127,127,0.14)' }}>
      <FileIcon size={18} />
    </div>
  );
}

function FileRow(props: { item: FileItem }) {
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
    <div
      data-qa="files-row"
      data-file-id={item.fileId}
      {...buttonProps(rowClick)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '8px 12px',
        borderRadius: 10,
        cursor: 'pointer',
      }}
      className="rowHover"
    >
      <Tile item={item} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{ fontSize: 13, fontWeight: 500, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
        >
          <NameText name={item.name} />
        </div>
        <div style={{ fontSize: 11.5, color: colourVars.muted }}>{meta}</div>
        {download?.phase === 'active' && (
          <div style={{ height: 3, borderRadius: 2, background: colourVars.border, marginTop: 3 }}>
            <div style={{ height: 3, borderRadius: 2, width: `${pct ?? 30}%`, background: colourVars.brand }} />
          </div>
        )}
      </div>
      <span
        onClick={(e) => {
          e.stopPropagation();
          goToChatFromFile(item.conversationId);
        }}
        title={t('files.goToChat', { sohbet: item.conversationName })}
        style={{
          width: 190,
          flexShrink: 0,
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          fontSize: 12,
          color: colourVars.text2,
          overflow: 'hidden',
          whiteSpace: 'nowrap',
          textOverflow: 'ellipsis',
        }}
      >
        {item.conversationType === 'group' ? <Users size={13} /> : <User size={13} />}
        {item.conversationName}
      </span>
      <span
        onClick={(e) => {
          e.stopPropagation();
          button.run();
        }}
        data-qa="files-action"
        style={{
          // One width for every action, so that the chat chips stand in one column.
          minWidth: 104,
          boxSizing: 'border-box',
          textAlign: 'center',
          flexShrink: 0,
          fontSize: 12,
          padding: '5px 10px',
          borderRadius: 8,
          background: colourVars.brandSubtle,
          color: colourVars.brand,
          cursor: 'pointer',
        }}
      >
        {button.text}
      </span>
    </div>
  );
}

function HistoryRow(props: { entry: HistoryEntry }) {
  const { t } = useTranslation('common');
  const { entry } = props;
  const reveal = () => void revealWithNotice(entry.path);
  return (
    <div
      data-qa="download-row"
      {...(entry.missing ? {} : buttonProps(reveal))}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '8px 12px',
        borderRadius: 10,
        cursor: entry.missing ? 'default' : 'pointer',
        opacity: entry.missing ? 0.55 : 1,
      }}
    >
      <div
        style={{
          width: 44,
          height: 44,
          borderRadius: 9,
          display: 'grid',
          placeItems: 'center',
          background: 'rgba(127,127,127,0.14)',
        }}
      >
        {entry.missing ? <FileIcon size={18} /> : <FolderOpen size={18} />}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 500 }}>
          <NameText name={entry.name} />
        </div>
        <div style={{ fontSize: 11.5, color: colourVars.muted }}>
          {entry.missing ? t('files.downloadsMissing') : listTime(entry.at)}
        </div>
      </div>
    </div>
  );
}

export function FilesTab() {
  const { t } = useTranslation('common');
  const [chip, setChip] = useState<Chip>('all');
  const [text, setText] = useState('');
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
    <div style={{ textAlign: 'center', padding: '48px 0', color: colourVars.muted }}>
      <div style={{ fontSize: 14, fontWeight: 600, color: colourVars.text }}>
        {searching ? t('files.searchEmpty', { sorgu: chip === 'downloads' ? text.trim() : query }) : emptyText[chip]}
      </div>
      <div style={{ fontSize: 12.5, marginTop: 6 }}>{searching ? t('files.searchEmptyHint') : hint}</div>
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
      <div style={{ textAlign: 'center', padding: '48px 0' }}>
        <div style={{ fontSize: 14, fontWeight: 600 }}>{t('files.loadFailed')}</div>
        <span
          {...buttonProps(() => setReload((n) => n + 1))}
          style={{ color: colourVars.brand, cursor: 'pointer', fontSize: 12.5 }}
        >
          {t('retry')}
        </span>
      </div>
    );
  else if (!items) body = <div style={{ padding: 24, color: colourVars.muted }}>{t('loading')}</div>;
  else if (items.length === 0) body = empty(t('files.emptyHint'));
  const listed = chip !== 'downloads' && !failed && items !== null && items.length > 0;

  return (
    <div
      data-testid="files-tab"
      style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', background: colourVars.chat }}
    >
      <div style={{ maxWidth: 920, width: '100%', margin: '0 auto', padding: '20px 24px 8px' }}>
        <div style={{ fontSize: 18, fontWeight: 600 }}>{t('files.title')}</div>
        <div style={{ fontSize: 12.5, color: colourVars.muted, marginTop: 2 }}>{t('files.subtitle')}</div>
        <div style={{ display: 'flex', gap: 12, alignItems: 'center', marginTop: 14 }}>
          <div style={{ display: 'flex', gap: 4, width: 380 }}>
            {CHIPS.map((c) => (
              <span
                key={c}
                {...buttonProps(() => setChip(c))}
                data-qa={`files-chip-${c}`}
                style={{
                  padding: '5px 12px',
                  borderRadius: 14,
                  fontSize: 12.5,
                  cursor: 'pointer',
                  background: chip === c ? colourVars.brand : colourVars.surface,
                  color: chip === c ? colourVars.onBrand : colourVars.text2,
                }}
              >
                {chipLabel[c]}
              </span>
            ))}
          </div>
          <input
            value={text}
            data-qa="files-search"
            placeholder={t('files.searchPlaceholder')}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && setText('')}
            style={{
              flex: 1,
              height: 32,
              borderRadius: 9,
              border: `1px solid ${colourVars.border}`,
              background: colourVars.input,
              color: colourVars.text,
              padding: '0 10px',
              fontFamily: 'inherit',
            }}
          />
        </div>
      </div>
      <div data-qa="files-list" style={{ flex: 1, minHeight: 0, overflowY: listed ? undefined : 'auto' }}>
        {listed ? (
          // Only the rows near the viewport are mounted; reaching the end asks for the next page.
          <Virtuoso
            style={{ height: '100%' }}
            data={items}
            computeItemKey={(_, item) => item.fileId}
            increaseViewportBy={{ top: 200, bottom: 400 }}
            endReached={more}
            itemContent={(_, item) => (
              <div style={{ maxWidth: 920, margin: '0 auto', padding: '0 12px' }}>
                <FileRow item={item} />
              </div>
            )}
            components={{ Footer: loadingMore ? LoadingMore : ListEnd }}
          />
        ) : (
          <div style={{ maxWidth: 920, margin: '0 auto', padding: '0 12px 16px' }}>{body}</div>
        )}
      </div>
    </div>
  );
}
