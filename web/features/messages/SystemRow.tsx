// A system line of the message list: a centred chip, which opens its task when it names one and
// the workspace offers tasks.
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { useAppStore } from '../../store';
import { openTasksPanel, tasksOn } from '../tasks';

export function SystemRow(props: { convId: string; text: string; taskId?: string }) {
  const { convId, taskId } = props;
  const tasks = useAppStore((s) => tasksOn(s));
  const opens = !!taskId && tasks;
  return (
    <div style={{ textAlign: 'center', padding: '6px 0' }}>
      <span
        data-qa="system-row"
        {...(opens ? buttonProps(() => void openTasksPanel(convId, taskId), props.text) : {})}
        style={{
          display: 'inline-block',
          maxWidth: '80%',
          fontSize: 11.5,
          padding: '3px 10px',
          borderRadius: 10,
          background: colourVars.dateChip,
          color: colourVars.dateChipText,
          cursor: opens ? 'pointer' : 'default',
        }}
      >
        {props.text}
      </span>
    </div>
  );
}
