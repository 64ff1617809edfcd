// A labelled row of chips in the new-task popover.
import { colourVars } from '../../ui/theme';

export function ChipSection(props: { label: string; children?: React.ReactNode }) {
  return (
    <div>
      <div style={{ fontSize: 11, fontWeight: 600, color: colourVars.text2, marginBottom: 6 }}>{props.label}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>{props.children}</div>
    </div>
  );
}
