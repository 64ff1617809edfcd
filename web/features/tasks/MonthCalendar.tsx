// The month calendar that chooses a due date: weeks from Monday, the month and year between two
// arrows, the chosen day filled in the brand colour. The focused day moves with the arrow keys,
// Home, End, Page Up and Page Down; Enter or Space chooses it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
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
    <span
      {...buttonProps(() => turn(delta), label)}
      title={label}
      style={{ display: 'inline-flex', padding: 4, borderRadius: 6, color: colourVars.text2, cursor: 'pointer' }}
    >
      <Icon size={15} aria-hidden="true" />
    </span>
  );
  return (
    <div data-testid="month-calendar" style={{ padding: '6px 2px 2px' }}>
      <div style={{ display: 'flex', alignItems: 'center', marginBottom: 6 }}>
        {arrow(-1, t('tasks.prevMonth'), ChevronLeft)}
        <span
          data-qa="calendar-title"
          style={{ flex: 1, textAlign: 'center', fontSize: 12.5, fontWeight: 600, color: colourVars.text }}
        >
          {monthTitle(view, locale)}
        </span>
        {arrow(1, t('tasks.nextMonth'), ChevronRight)}
      </div>
      <div
        ref={grid}
        role="grid"
        aria-label={monthTitle(view, locale)}
        onKeyDown={onKeyDown}
        style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 1fr)', gap: 2 }}
      >
        {weekdayNames(locale).map((name) => (
          <span
            key={name}
            role="columnheader"
            style={{ textAlign: 'center', fontSize: 10.5, color: colourVars.muted, padding: '2px 0' }}
          >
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
                style={{
                  height: 28,
                  display: 'grid',
                  placeItems: 'center',
                  borderRadius: 14,
                  fontSize: 12,
                  cursor: 'pointer',
                  background: chosen ? colourVars.brand : undefined,
                  color: chosen ? colourVars.onBrand : colourVars.text,
                  fontWeight: chosen || day === today ? 600 : 400,
                  boxShadow: day === today && !chosen ? `inset 0 0 0 1px ${colourVars.brand}` : undefined,
                }}
              >
                {Number(day.slice(8))}
              </span>
            );
          })}
      </div>
    </div>
  );
}
