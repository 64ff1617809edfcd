// A task's due label in the colour of its urgency.
import { colourVars } from '../../ui/theme';
import { dueLabel } from './dueDates';

export function DueText(props: { dueDate: unknown }) {
  const label = dueLabel(props.dueDate);
  if (!label) return null;
  const colour =
    label.tone === 'danger' ? colourVars.danger : label.tone === 'brand' ? colourVars.brand : colourVars.text2;
  return (
    <span data-qa="task-due" style={{ color: colour, fontSize: 11.5, fontWeight: label.tone === 'plain' ? 400 : 600 }}>
      {label.text}
    </span>
  );
}
