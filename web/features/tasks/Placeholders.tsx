// Three grey bars while a task list loads for the first time.
import styles from './Placeholders.module.css';

export function Placeholders(props: { height?: number }) {
  return (
    <div data-qa="task-placeholders">
      {[0, 1, 2].map((i) => (
        <div key={i} className={styles.placeholder} style={{ height: props.height ?? 44 }} />
      ))}
    </div>
  );
}
