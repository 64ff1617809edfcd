// The strip of open tasks under the chat header.
import { memo, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CheckSquare, ChevronRight } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import { useAppStore, type ChatItem } from '../../store';
import { compareOpen } from './taskRecords';
import { fetchConvTasks, openTasksPanel, tasksOn } from './tasks';
import { DueText } from './DueText';
import styles from './TaskStrip.module.css';

/** The 34 px strip of open tasks under the chat header; shown while the chat has one. */
export const TaskStrip = memo(function TaskStrip(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const convId = props.chat.id;
  const on = useAppStore((s) => tasksOn(s));
  const open = useAppStore((s) => s.tasksOpen[convId]);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (!on) return;
    let idle: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const frame = requestAnimationFrame(() => {
      const load = () => void fetchConvTasks(convId).catch(() => {});
      if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(load, { timeout: 1500 });
      else timer = setTimeout(load, 200);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (idle !== null) cancelIdleCallback(idle);
      if (timer) clearTimeout(timer);
    };
  }, [convId, on]);
  const first = useMemo(() => (open && open.length ? [...open].sort(compareOpen)[0] : null), [open]);
  const may = on && !!first;
  useEffect(() => {
    if (!may) {
      setVisible(false);
      return;
    }
    const timer = setTimeout(() => setVisible(true), 16);
    return () => clearTimeout(timer);
  }, [may]);
  if (!may || !first || !open) return null;
  return (
    <div
      {...buttonProps(() => void openTasksPanel(convId), t('tasks.stripAria', { sayi: open.length }))}
      data-testid="task-strip"
      className={cx(styles.strip, !visible && styles.hidden)}
    >
      <CheckSquare size={14} className={styles.icon} aria-hidden="true" />
      <span className={styles.count}>
        {t('tasks.title')} · {open.length}
      </span>
      <span className={styles.first}>{first.title}</span>
      <DueText dueDate={first.dueDate} />
      <ChevronRight size={14} aria-hidden="true" />
    </div>
  );
});
