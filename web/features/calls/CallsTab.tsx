// The calls tab of the main window: the history with its all/missed switch, rows with their
// actions on hover and in a context menu, the load-more line, and the dial pad or a hero beside it.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  MessageSquare,
  Phone,
  PhoneCall,
  PhoneIncoming,
  PhoneMissed,
  PhoneOutgoing,
  Trash2,
  Video,
} from 'lucide-react';
import {
  ContextMenu,
  EmptyPane,
  IconButton,
  MenuRow,
  PresenceAvatar,
  TabHero,
  buttonProps,
  SidePanel,
  cx,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { useAppStore, type CallHistoryRow } from '../../store';
import { initialsOf, openChatWithPerson, useFaces } from '../../conversations';
import { startCall } from './signal/callPlacing';
import {
  callDayTime,
  deleteCallEntry,
  isMissedCall,
  loadMoreCallHistory,
  markCallsSeen,
  refreshCallHistory,
} from './signal/history';
import { dialPstn } from './pstn/dial';
import { formatPhoneDisplay } from './shared/numbers';
import { PstnDialer } from './pstn/PstnDialer';
import styles from './CallsTab.module.css';

interface RowAction {
  key: string;
  label: string;
  icon: ReactNode;
  danger?: boolean;
  run: () => void;
}

/** What can be done with a row: call back, go to the chat, redial a number, delete. */
function useRowActions(row: CallHistoryRow, telephony: boolean): RowAction[] {
  const { t } = useTranslation('calls');
  const actions: RowAction[] = [];
  if (row.peerUserId) {
    const person = {
      userId: row.peerUserId,
      name: row.peerName,
      title: row.peerTitle,
      initials: initialsOf(row.peerName),
    };
    actions.push(
      {
        key: 'voice',
        label: t('chat:action.voiceCall'),
        icon: <Phone size={15} />,
        run: () => void startCall(person, 'audio'),
      },
      {
        key: 'video',
        label: t('chat:action.videoCall'),
        icon: <Video size={15} />,
        run: () => void startCall(person, 'video'),
      },
      {
        key: 'chat',
        label: t('chat:action.goToChat'),
        icon: <MessageSquare size={15} />,
        run: () => void openChatWithPerson(person.userId),
      },
    );
  }
  const number = row.peerNumber;
  if (row.pstn && number && telephony)
    actions.push({
      key: 'redial',
      label: t('pstn.history.redial'),
      icon: <PhoneCall size={15} />,
      run: () => void dialPstn(number),
    });
  actions.push({
    key: 'delete',
    label: t('tab.deleteEntry'),
    icon: <Trash2 size={15} />,
    danger: true,
    run: () => void deleteCallEntry(row.id),
  });
  return actions;
}

function DirectionIcon(props: { row: CallHistoryRow }) {
  const missed = isMissedCall(props.row);
  if (missed) return <PhoneMissed size={13} className={styles.missed} data-dir="missed" />;
  if (props.row.dir === 'in') return <PhoneIncoming size={13} className={styles.direction} data-dir="in" />;
  return <PhoneOutgoing size={13} className={styles.direction} data-dir="out" />;
}

function Row(props: { row: CallHistoryRow; telephony: boolean; onMenu: (x: number, y: number) => void }) {
  const { t } = useTranslation('calls');
  const { row } = props;
  const [hover, setHover] = useState(false);
  const faces = useFaces();
  const actions = useRowActions(row, props.telephony);
  const missed = isMissedCall(row);
  // Drawn from the start time, so the day label follows the language and the date.
  const when = row.startedAtMs > 0 ? callDayTime(row.startedAtMs) : row.when;
  const name = row.peerName || t('tab.unknown');
  const shownNumber = row.peerNumber ? formatPhoneDisplay(row.peerNumber) : '';
  const second = row.pstn
    ? [
        shownNumber && shownNumber !== name ? shownNumber : '',
        row.toLabel ? t('pstn.call.toLabel', { etiket: row.toLabel }) : '',
      ]
        .filter(Boolean)
        .join(' · ')
    : '';
  return (
    <div
      data-qa="call-row"
      data-missed={missed ? 'true' : undefined}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}

      className={cx('chatRow', styles.row)}
    >
      {row.pstn ? (
        <span className={styles.avatar}>
          <Phone size={17} />
        </span>
      ) : (
        <PresenceAvatar
          userId={row.peerUserId ?? ''}
          initials={initialsOf(name)}
          size={38}
          imageUrl={faces.person(row.peerUserId)}
        />
      )}
      <div className={styles.text}>
        <div className={styles.top}>
          <span data-qa="call-row-name" className={cx(styles.name, missed && styles.missed)}>
            {name}
          </span>
          {row.pstn && <span className={styles.badge}>{t('pstn.history.external')}</span>}
        </div>
        <div className={styles.meta}>
          <DirectionIcon row={row} />
          {row.kind === 'video' && <Video size={13} className={styles.video} data-kind="video" />}
          <span className={styles.ellipsis}>{row.dur ? `${when} · ${row.dur}` : when}</span>
        </div>
        {second && <div className={styles.detail}>{second}</div>}
      </div>
      {hover && (
        <div className={styles.actions} data-qa="call-row-actions">
          {actions.map((a) => (
            <IconButton
              key={a.key}
              label={a.label}
              onPress={a.run}
              size={28}
              radius={8}
              colour={a.danger ? colourVars.danger : colourVars.text2}
              qa={`call-row-${a.key}`}
            >
              {a.icon}
            </IconButton>
          ))}
        </div>
      )}
    </div>
  );
}

function RowMenu(props: {
  row: CallHistoryRow;
  telephony: boolean;
  position: { x: number; y: number };
  onClose: () => void;
}) {
  const actions = useRowActions(props.row, props.telephony);
  return (
    <ContextMenu position={props.position} onClose={props.onClose}>
      {actions.map((a) => (
        <MenuRow
          key={a.key}

          label={a.label}
          icon={a.icon}
          danger={a.danger}
          onPress={() => {
            props.onClose();
            a.run();
          }}
        />
      ))}
    </ContextMenu>
  );
}

/** Refreshes the history when the tab opens; marks it seen while it is open and as it closes. */
function useSeenWhileOpen(): void {
  const rows = useAppStore((s) => s.callHistory);
  const { i18n } = useTranslation();
  useEffect(() => () => markCallsSeen(), []);
  // Again on a change of language: names such as the hidden number's are texts of the language.
  useEffect(() => {
    void refreshCallHistory().catch(() => {});
  }, [i18n.language]);
  useEffect(() => {
    markCallsSeen();
  }, [rows]);
}

export function CallsTab() {
  const { t } = useTranslation('calls');
  const rows = useAppStore((s) => s.callHistory);
  const cursor = useAppStore((s) => s.callCursor);
  const telephony = useAppStore((s) => s.me?.pstnEnabled === true);
  const [missedOnly, setMissedOnly] = useState(false);
  const [more, setMore] = useState(false);
  const [menu, setMenu] = useState<{ row: CallHistoryRow; x: number; y: number } | null>(null);
  useSeenWhileOpen();
  const shown = missedOnly ? rows.filter(isMissedCall) : rows;
  const loadMore = () => {
    if (more) return;
    setMore(true);
    void loadMoreCallHistory().finally(() => setMore(false));
  };
  const chip = (on: boolean, label: string, qa: string, onPress: () => void) => (
    <span {...buttonProps(onPress)} aria-pressed={on} data-qa={qa} className={cx(styles.chip, on && styles.on)}>
      {label}
    </span>
  );
  return (
    <div data-testid="calls-tab" className={styles.tab}>
      <SidePanel>
        <div className={styles.title}>{t('tab.title')}</div>
        <div role="group" className={styles.chips}>
          {chip(!missedOnly, t('tab.all'), 'calls-filter-all', () => setMissedOnly(false))}
          {chip(missedOnly, t('tab.missed'), 'calls-filter-missed', () => setMissedOnly(true))}
        </div>
        <div className={styles.list}>
          {shown.map((row) => (
            <Row key={row.id} row={row} telephony={telephony} onMenu={(x, y) => setMenu({ row, x, y })} />
          ))}
          {shown.length === 0 && (
            <EmptyPane space={30} qa="calls-empty">
              {missedOnly ? t('tab.emptyMissed') : t('tab.empty')}
            </EmptyPane>
          )}
          {cursor && (
            <div {...buttonProps(loadMore)} data-qa="calls-load-more" className={styles.more}>
              {more ? t('common:loading') : t('chat:loadMore')}
            </div>
          )}
        </div>
      </SidePanel>
      {telephony ? (
        <div className={styles.pane}>
          <PstnDialer />
        </div>
      ) : (
        // The hint points at rows; an empty history has none to point at.
        <TabHero title={t('tab.heroTitle')} sub={rows.length > 0 ? t('tab.heroSub') : undefined} qa="calls-hero" />
      )}
      {menu && <RowMenu row={menu.row} telephony={telephony} position={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
