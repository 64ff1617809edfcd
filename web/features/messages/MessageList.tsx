// The virtualised list of one chat's rows: keeps the reading place when older pages arrive,
// follows new messages at the bottom, and offers the new-message pill otherwise.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ChevronDown, Lock } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import type { ChatItem, ViewMessage } from '../../store';
import { ChatTexts, useChatTexts } from '../../i18n';
import { loadOlderMessages } from '../../conversations';
import { MessageBubble } from './MessageBubble';
import { toolLabels, type ToolWidth } from './ToolBar';
import type { MessageRow } from './rows';
import { SystemRow } from './SystemRow';
import { holdEnd, watchLeaving } from './following';
import { MarkedRowContext, useHoverMarks } from './hoverMarks';
import styles from './MessageList.module.css';

export const FIRST_INDEX = 1_000_000;

/** The lowered first index after a change of rows, so that the rows already shown keep their indices. */
export function nextFirstIndex(
  first: number,
  anchorKey: string | null,
  oldAt: number,
  rows: readonly MessageRow[],
): number {
  if (!anchorKey) return first;
  const at = rows.findIndex((r) => r.key === anchorKey);
  return at > oldAt ? first - (at - oldAt) : first;
}

/** The first row whose top is inside the scroller, by its list index, with its offset from the top. */
function topRow(el: HTMLElement): { index: number; top: number } | null {
  const top = el.getBoundingClientRect().top;
  for (const row of el.querySelectorAll<HTMLElement>('[data-item-index]')) {
    const at = row.getBoundingClientRect().top - top;
    if (at >= 0) return { index: Number(row.dataset.itemIndex), top: at };
  }
  return null;
}

/**
 * Keeps the row at its offset while the rows above it are measured (about a third of a second),
 * unless the user scrolls meanwhile. Returns the stop.
 */
function holdRow(el: HTMLElement, held: { index: number; top: number }): () => void {
  let frames = 0;
  let frame = 0;
  const stop = () => {
    cancelAnimationFrame(frame);
    for (const type of USER_SCROLL) el.removeEventListener(type, stop);
  };
  const step = () => {
    const row = el.querySelector<HTMLElement>(`[data-item-index="${held.index}"]`);
    if (row) {
      const drift = row.getBoundingClientRect().top - el.getBoundingClientRect().top - held.top;
      if (Math.abs(drift) >= 1) el.scrollBy(0, drift);
    }
    if (++frames < 20) frame = requestAnimationFrame(step);
    else stop();
  };
  for (const type of USER_SCROLL) el.addEventListener(type, stop, { passive: true });
  frame = requestAnimationFrame(step);
  return stop;
}

const USER_SCROLL = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;

/**
 * Puts a chat's first screen at the bottom in the frame its rows are first laid out: the scroller
 * is held at its end whenever its content changes size and at each frame, until the newest row is
 * drawn at the end, the user scrolls, or twenty frames have passed. The scroller stays hidden
 * meanwhile, so that the rows the list lays out first (its top) never show. `onEnd` hears when the
 * list is first at its end, or about to be moved there. Returns the release, for a list going away.
 */
function placeAtBottom(
  el: HTMLElement,
  lastIndex: () => number,
  onEnd: (moving: boolean) => void,
  onPlaced: () => void,
): () => void {
  let frame = 0;
  let frames = 0;
  // The list's viewport is as tall as the scroller; its children (top, rows, bottom) make the content.
  const content = el.firstElementChild?.children ?? [];
  const atEnd = () => el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
  const placed = () => atEnd() && el.querySelector(`[data-item-index="${lastIndex()}"]`) !== null;
  // The browser tells the list of a scroll only in the next frame; told at once, the list renders
  // the rows at the end (synchronously, from its scroll handler) in the frame that placed it there.
  const toEnd = () => {
    if (atEnd()) {
      // At its end before the list has drawn a row says nothing yet.
      if (el.querySelector('[data-item-index]')) onEnd(false);
      return;
    }
    onEnd(true);
    el.scrollTop = el.scrollHeight;
    el.dispatchEvent(new Event('scroll'));
  };
  const observer = new ResizeObserver(() => {
    toEnd();
    if (placed()) stop();
  });
  const release = () => {
    observer.disconnect();
    cancelAnimationFrame(frame);
    for (const type of USER_SCROLL) el.removeEventListener(type, stop);
  };
  const stop = () => {
    release();
    el.style.visibility = '';
    onEnd(false);
    onPlaced();
  };
  const step = () => {
    toEnd();
    if (placed() || ++frames >= 20) stop();
    else frame = requestAnimationFrame(step);
  };
  el.style.visibility = 'hidden';
  for (const part of content) observer.observe(part, { box: 'border-box' });
  for (const type of USER_SCROLL) el.addEventListener(type, stop, { passive: true });
  frame = requestAnimationFrame(step);
  return release;
}

const anchorOf = (rows: readonly MessageRow[]) => {
  const at = rows.findIndex((r) => r.k === 'msg' || r.k === 'system');
  return at < 0 ? { key: null, at: -1 } : { key: rows[at].key, at };
};

function TypingRow() {
  return (
    <div data-qa="typing-row" className={styles.typingRow}>
      <span className={styles.typing}>
        {[0, 1, 2].map((i) => (
          <span key={i} className={styles.typingDot} />
        ))}
      </span>
    </div>
  );
}

/** What the list's top and bottom show; handed to them through the list's context. */
interface Edges {
  loadingOlder: boolean;
  historyDone: boolean;
  hasMessages: boolean;
  withheld: boolean;
  typing: boolean;
}

// The top and bottom keep their identity across renders: a component made afresh per render would
// be mounted afresh with every new message.
function HistoryTop(props: { context: Edges }) {
  const t = useChatTexts();
  const { loadingOlder, historyDone, hasMessages, withheld } = props.context;
  let content = null;
  if (loadingOlder) content = <span>{t('history.loadingOlder')}</span>;
  else if (historyDone && hasMessages && withheld)
    content = (
      <span className={styles.notShared}>
        <Lock size={11} /> {t('history.notShared')}
      </span>
    );
  else if (historyDone && hasMessages) content = <span>{t('history.start')}</span>;
  return (
    <div data-qa="history-top" className={styles.historyTop}>
      {content}
    </div>
  );
}

function ListBottom(props: { context: Edges }) {
  return (
    <>
      {props.context.typing && <TypingRow />}
      <div className={styles.bottomSpace} />
    </>
  );
}

const EDGES = { Header: HistoryTop, Footer: ListBottom };
const VIEWPORT_MARGIN = { top: 600, bottom: 240 };
const rowKey = (_index: number, row: MessageRow) => row.key;
const followBottom = (bottom: boolean) => (bottom ? ('smooth' as const) : false);

export interface MessageListProps {
  chat: ChatItem;
  rows: MessageRow[];
  hasMessages: boolean;
  typing: boolean;
  loadingOlder: boolean;
  historyDone: boolean;
  jump: { msgId: string; query: string; nonce: number; flashNonce: number } | null;
  tools: ToolWidth;
  onReply: (m: ViewMessage) => void;
  onForward: (m: ViewMessage) => void;
}

/** The message list of one chat; mounted afresh per chat and per jump. */
export function MessageList(props: MessageListProps) {
  const { t, i18n } = useTranslation('chat');
  const { chat, rows } = props;
  const list = useRef<VirtuosoHandle>(null);
  const box = useRef<HTMLDivElement>(null);
  const marked = useHoverMarks(box);
  const [atBottom, setAtBottom] = useState(true);
  const [pill, setPill] = useState(false);
  const group = chat.type === 'group';

  // Prepended rows lower the first index by their number, so the row at the top stays put.
  const first = useRef({ index: FIRST_INDEX, ...anchorOf(rows), rows });
  const scroller = useRef<HTMLElement | null>(null);
  const pin = useRef<{ index: number; top: number } | null>(null);
  if (first.current.rows !== rows) {
    const index = nextFirstIndex(first.current.index, first.current.key, first.current.at, rows);
    // The list's own compensation is skipped when its last scroll went down, so the reading
    // place is held here too: the top row keeps its index across a prepend.
    if (index < first.current.index && scroller.current) pin.current = topRow(scroller.current);
    first.current = { index, ...anchorOf(rows), rows };
  }

  // Without a jump the list is put at its bottom here, not by the list's own first placement,
  // which waits several frames before it scrolls.
  const [placeSelf] = useState(() => !props.jump && rows.length > 0 && typeof ResizeObserver !== 'undefined');
  const lastIndex = useRef(0);
  lastIndex.current = first.current.index + rows.length - 1;
  // The list lays out its top before it is put at the bottom, and its start reached meanwhile
  // says nothing of the place shown: it is owed until the first row is drawn after the placing.
  const placing = useRef(placeSelf);
  // The rows the list lays out at its top before it is moved to its end are blank rows of the
  // height it counts an unmeasured row as (`defaultItemHeight`): hidden, they cost no bubbles.
  const blankTop = useRef(placeSelf);
  const [, redraw] = useState(0);
  const startOwed = useRef(false);
  const payStart = () => {
    if (!startOwed.current || placing.current) return;
    if (!box.current?.querySelector(`[data-item-index="${first.current.index}"]`)) return;
    startOwed.current = false;
    startReached();
  };
  const payStartLater = useRef(payStart);
  payStartLater.current = payStart;
  useLayoutEffect(() => {
    const el = box.current?.querySelector<HTMLElement>('[data-virtuoso-scroller]');
    if (!placeSelf || !el) return;
    return placeAtBottom(
      el,
      () => lastIndex.current,
      (moving) => {
        if (!blankTop.current) return;
        blankTop.current = false;
        // Moved, the list renders the rows at its end from the scroll; a list already at its end (a
        // short chat) draws its blank rows for real before they are laid out again.
        if (!moving && el.querySelector(`.${styles.blankRow}`)) flushSync(() => redraw((n) => n + 1));
      },
      () => {
        placing.current = false;
        payStartLater.current();
      },
    );
  }, [placeSelf]);

  useLayoutEffect(() => {
    const held = pin.current;
    const el = scroller.current;
    pin.current = null;
    if (!held || !el) return;
    return holdRow(el, held);
  }, [rows]);

  // The list keeps following new rows from the moment it reached the bottom until it is scrolled up:
  // rows that come faster than the smooth scroll moves (a burst) do not count as leaving the bottom.
  const following = useRef(!props.jump);
  // Virtuoso's at-bottom state, read by the observers outside React's renders.
  const bottom = useRef(true);
  const rowCount = useRef(rows.length);
  rowCount.current = rows.length;
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const stopWatching = watchLeaving(el, () => {
      following.current = false;
    });
    const stopHolding = holdEnd(
      el,
      () => following.current && bottom.current && !placing.current,
      () => rowCount.current,
    );
    return () => {
      stopWatching();
      stopHolding();
    };
  }, []);

  const lastKey = useRef<string | null>(rows.at(-1)?.key ?? null);
  useLayoutEffect(() => {
    const last = rows.at(-1);
    const before = lastKey.current;
    lastKey.current = last?.key ?? null;
    if (!last || last.key === before) return;
    if (before === null) {
      list.current?.scrollToIndex({ index: 'LAST', align: 'end' });
      return;
    }
    if (last.k !== 'msg') return;
    if (!last.m.in) {
      setPill(false);
      requestAnimationFrame(() => list.current?.scrollToIndex({ index: 'LAST', align: 'end', behavior: 'smooth' }));
    } else if (following.current && !atBottom)
      // The list's own follow stands still while the list has not yet scrolled once (a short chat)
      // and loses the bottom when rows come faster than its smooth scroll: catch up at once.
      requestAnimationFrame(() => list.current?.scrollToIndex({ index: 'LAST', align: 'end' }));
    else if (!atBottom) setPill(true);
  }, [rows, atBottom]);

  useEffect(() => {
    if (props.typing && atBottom)
      requestAnimationFrame(() => list.current?.scrollTo({ top: Number.MAX_SAFE_INTEGER, behavior: 'smooth' }));
  }, [props.typing, atBottom]);

  const onBottom = useCallback((atEnd: boolean) => {
    bottom.current = atEnd;
    setAtBottom(atEnd);
    if (atEnd) {
      following.current = true;
      setPill(false);
    } else if (following.current && !placing.current)
      requestAnimationFrame(() => list.current?.scrollToIndex({ index: 'LAST', align: 'end' }));
  }, []);
  const toBottom = () => {
    setPill(false);
    list.current?.scrollToIndex({ index: 'LAST', align: 'end', behavior: 'smooth' });
  };
  const startReached = () => {
    if (placing.current) {
      startOwed.current = true;
      return;
    }
    if (!props.historyDone && !props.loadingOlder && props.hasMessages) void loadOlderMessages(chat.id).catch(() => {});
  };
  // The first sequence number the user may see: from 1 on, nothing earlier was kept from them.
  const withheld = (chat.historyFromSeq ?? 0) > 1;
  const edges = useMemo<Edges>(
    () => ({
      loadingOlder: props.loadingOlder,
      historyDone: props.historyDone,
      hasMessages: props.hasMessages,
      withheld,
      typing: props.typing,
    }),
    [props.loadingOlder, props.historyDone, props.hasMessages, withheld, props.typing],
  );
  // The list binds its scroll handling to this callback: a new one per render would rebind it and
  // read the scroller's layout again with every new message.
  const scrollerRef = useCallback((el: HTMLElement | Window | null) => {
    scroller.current = el instanceof HTMLElement ? el : null;
  }, []);
  const labels = useMemo(() => toolLabels(t), [t]);
  const jumpAt = props.jump ? rows.findIndex((r) => r.k === 'msg' && r.m.id === props.jump?.msgId) : -1;

  const item = (_index: number, row: MessageRow) => {
    if (blankTop.current) return <div className={styles.blankRow} />;
    if (row.k === 'date')
      return (
        <div className={styles.dateRow}>
          <span data-qa="date-row" className={styles.dateChip}>
            {row.label}
          </span>
        </div>
      );
    if (row.k === 'unread')
      return (
        <div data-qa="unread-divider" className={styles.unread}>
          <span className={styles.unreadLine} />
          {t('history.newMessages').toLocaleUpperCase(i18n.language === 'tr' ? 'tr-TR' : i18n.language)}
          <span className={styles.unreadLine} />
        </div>
      );
    if (row.k === 'system') return <SystemRow convId={chat.id} text={row.text} taskId={row.taskId} />;
    const target = props.jump && row.m.id === props.jump.msgId ? props.jump : null;
    return (
      <div style={{ paddingBottom: row.gap }}>
        <MessageBubble
          m={row.m}
          convId={chat.id}
          group={group}
          first={row.first}
          last={row.last}
          query={target?.query}
          flashNonce={target?.flashNonce}
          tools={props.tools}
          toolLabels={labels}
          replyImg={row.replyImg}
          onReply={props.onReply}
          onForward={props.onForward}
        />
      </div>
    );
  };

  return (
    <div ref={box} data-testid="message-list" className={styles.box}>
      <MarkedRowContext value={marked}>
        <ChatTexts value={t}>
          <Virtuoso
            ref={list}
            scrollerRef={scrollerRef}
            // The scroller is a Tab stop; the page-wide focus outline shows on it (the list's own style has none).
            style={{ height: '100%', outline: undefined }}
            data={rows}
            firstItemIndex={first.current.index}
            initialTopMostItemIndex={
              jumpAt >= 0
                ? { index: jumpAt, align: 'center' }
                : placeSelf
                  ? undefined
                  : { index: Math.max(0, rows.length - 1), align: 'end' }
            }
            computeItemKey={rowKey}
            followOutput={followBottom}
            atBottomThreshold={80}
            // Rows are measured in the frame they are laid out, not one frame later, and a row not yet
            // measured counts as about one line's bubble, so that no first row is laid out alone.
            skipAnimationFrameInResizeObserver
            defaultItemHeight={50}
            atBottomStateChange={onBottom}
            startReached={startReached}
            itemsRendered={payStart}
            increaseViewportBy={VIEWPORT_MARGIN}
            context={edges}
            components={EDGES}
            itemContent={item}
          />
        </ChatTexts>
      </MarkedRowContext>
      {pill && (
        <span {...buttonProps(toBottom, t('action.goToNewMsg'))} data-qa="new-msg-pill" className={styles.newPill}>
          {t('history.newMsgPill')}
        </span>
      )}
      {!pill && !atBottom && (
        <span
          {...buttonProps(toBottom, t('action.scrollToBottom'))}
          title={t('action.scrollToBottom')}
          className={styles.toBottom}
        >
          <ChevronDown size={17} />
        </span>
      )}
    </div>
  );
}
