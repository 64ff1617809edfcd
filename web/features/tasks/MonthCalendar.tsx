// The month calendar that chooses a due date: weeks from Monday, the month and year between two
// arrows, the chosen day filled in the brand colour. The focused day moves with the arrow keys,
// Home, End, Page Up and Page Down; Enter or Space chooses it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import { uiLocale } from '../../conversations';
import {
  focusDay,
  monthGrid,
  monthOf,
  monthTitle,
  moveFocus,
  openingMonth,
  shiftMonth,
  weekdayNames,
} from './calendar';
import { isoDay, parseDay } from './dueDates';
import styles from './MonthCalendar.module.css';

export function MonthCalendar(props: { value: string | null; onPick: (date: string) => void }) {
  const { t } = useTranslation('chat');
  const { value } = props;
  const locale = uiLocale();
  const [view, setView] = useState(() => openingMonth(value));
  const [focus, setFocus] = useState(() => focusDay(openingMonth(value), value));
  const grid = useRef<HTMLDivElement>(null);
  const keyMoved = useRef(false);
  const today = isoDay(new Date());
  const dayName = new Intl.DateTimeFormat(locale, { dateStyle: 'full' });
  useEffect(() => {
    // Only a key press carries the focus along; the arrows of the header keep theirs.
    if (!keyMoved.current) return;
    keyMoved.current = false;
    grid.current?.querySelector<HTMLElement>(`[data-day="${focus}"]`)?.focus();
  }, [focus, view]);
  useEffect(() => {
    grid.current?.querySelector<HTMLElement>('[tabindex="0"]')?.focus();
  }, []);
  const turn = (delta: number) => {
    const next = shiftMonth(view, delta);
    setView(next);
    setFocus(focusDay(next, value));
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    const next = moveFocus(focus, e.key);
    if (!next) return;
    e.preventDefault();
    keyMoved.current = true;
    setFocus(next);
    const d = parseDay(next);
    if (d) setView(monthOf(d));
  };
  const arrow = (delta: number, label: string, Icon: typeof ChevronLeft) => (
    <span {...buttonProps(() => turn(delta), label)} title={label} className={styles.step}>
      <Icon size={15} aria-hidden="true" />
    </span>
  );
  return (
    <div data-testid="month-calendar" className={styles.calendar}>
      <div className={styles.head}>
        {arrow(-1, t('tasks.prevMonth'), ChevronLeft)}
        <span data-qa="calendar-title" className={styles.title}>
          {monthTitle(view, locale)}
        </span>
        {arrow(1, t('tasks.nextMonth'), ChevronRight)}
      </div>
      <div ref={grid} role="grid" aria-label={monthTitle(view, locale)} onKeyDown={onKeyDown} className={styles.grid}>
        {weekdayNames(locale).map((name) => (
          <span key={name} role="columnheader" className={styles.weekday}>
            {name}
          </span>
        ))}
        {monthGrid(view)
          .flat()
          .map((day, i) => {
            if (!day) return <span key={`pad-${i}`} role="gridcell" />;
            const chosen = day === value;
            return (
              <span
                key={day}
                {...buttonProps(() => props.onPick(day), dayName.format(parseDay(day) ?? undefined))}
                role="gridcell"
                aria-selected={chosen}
                data-day={day}
                tabIndex={day === focus ? 0 : -1}
                onFocus={() => setFocus(day)}
                className={cx(styles.day, day === today && styles.today, chosen && styles.chosen)}
              >
                {Number(day.slice(8))}
              </span>
            );
          })}
      </div>
    </div>
  );
}
