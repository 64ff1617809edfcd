// The popover's chip that opens the month calendar.
import { useTranslation } from 'react-i18next';
import { dueChoices, dueLabel } from './dueDates';
import { Chip } from './Chip';

/** "Tarih seç…": opens the month calendar; a chosen date that no quick choice names shows here. */
export function DatePick(props: { value: string | null; open: boolean; onToggle: () => void }) {
  const { t } = useTranslation('chat');
  const custom = !!props.value && !dueChoices().some((c) => c.date === props.value);
  return (
    <Chip
      label={custom ? (dueLabel(props.value)?.text ?? '') : `${t('tasks.pickDate')}…`}
      on={custom || props.open}
      onPress={props.onToggle}
      qa="task-pick-date"
    />
  );
}
