// Three grey bars while a task list loads for the first time.
import { colourVars } from '../../ui/theme';

export function Placeholders(props: { height?: number }) {
  return (
    <div data-qa="task-placeholders">
      {[0, 1, 2].map((i) => (
        <div
          key={i}
          style={{
            height: props.height ?? 44,
            margin: '6px 0',
            borderRadius: 10,
            background: colourVars.input,
            opacity: 0.7,
          }}
        />
      ))}
    </div>
  );
}
