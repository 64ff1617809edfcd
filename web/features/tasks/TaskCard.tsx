// The card of one task as the chat's tasks panel and the tasks tab show it: the round checkbox,
// the title, and under it the person, the due label and what the view adds.
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import type { TaskRecord } from '../../store';
import { DueText } from './DueText';
import { TaskCheck } from './TaskCheck';
import { ellipsis } from './taskStyles';

// The tab's rows are a little larger than the panel's cards and keep a done task to one line.
const SIZES = {
  panel: { title: 13, doneLines: 2, line: 4, check: 0 },
  tab: { title: 13.5, doneLines: 1, line: 3, check: 1 },
} as const;

export function TaskCard(props: {
  task: TaskRecord;
  size: keyof typeof SIZES;
  /** A handle for the tests. */
  qa: string;
  /** The tasks tab's keyboard selection. */
  active?: boolean;
  /** The task a notification or a link opened. */
  highlight?: boolean;
  fading: boolean;
  /** The first text of the line under the title. */
  person: string;
  /** What the line under the title shows after the due label. */
  meta?: React.ReactNode;
  onToggle: () => void;
  onMenu: (x: number, y: number) => void;
  /**
   * Opens the task: a click anywhere on the card, or Enter or Space on its title, which is the
   * card's button (the card itself holds the checkbox, so it is no button).
   */
  onOpen?: () => void;
  /** The card's own handlers. */
  frame?: React.HTMLAttributes<HTMLDivElement>;
  frameStyle?: React.CSSProperties;
  /** Below the line under the title. */
  children?: React.ReactNode;
}) {
  const { task } = props;
  const size = SIZES[props.size];
  const done = task.status === 'done';
  const open = props.onOpen;
  return (
    <div
      {...props.frame}
      {...(props.onOpen ? { onClick: props.onOpen } : {})}
      data-qa={props.qa}
      data-task-id={task.id}
      data-active={props.active ? 'true' : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'flex-start',
        padding: '10px 12px',
        borderRadius: 10,
        background: props.active ? colourVars.rowActive : colourVars.win,
        border: `0.5px solid ${props.highlight ? colourVars.brand : colourVars.border}`,
        boxShadow: props.highlight ? `0 0 0 3px ${colourVars.brandSubtle}` : undefined,
        opacity: props.fading ? 0 : 1,
        transition: 'opacity 300ms',
        ...props.frameStyle,
      }}
    >
      <div style={{ paddingTop: size.check }}>
        <TaskCheck task={task} onToggle={props.onToggle} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: size.title,
            textDecoration: done ? 'line-through' : undefined,
            color: done ? colourVars.text2 : colourVars.text,
            display: '-webkit-box',
            WebkitLineClamp: done ? size.doneLines : 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
          {...(open ? { ...buttonProps(open), onClick: undefined } : {})}
        >
          {task.title}
        </div>
        <div
          style={{
            display: 'flex',
            gap: 8,
            alignItems: 'center',
            marginTop: size.line,
            fontSize: 11.5,
            color: colourVars.text2,
          }}
        >
          <span style={ellipsis}>{props.person}</span>
          {!done && <DueText dueDate={task.dueDate} />}
          {props.meta}
        </div>
        {props.children}
      </div>
    </div>
  );
}
