// Styles the task views share.
import { colourVars } from '../../ui/theme';

/** One line, cut with an ellipsis. */
export const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

/** The text fields of the popover and the task detail. */
export const fieldStyle = {
  height: 34,
  padding: '0 10px',
  borderRadius: 8,
  border: `0.5px solid ${colourVars.border}`,
  background: colourVars.input,
  color: colourVars.text,
  fontSize: 13,
  fontFamily: 'inherit',
} as const;

/** The content column of the tasks tab: its header and every row of its list. */
export const column = { maxWidth: 920, margin: '0 auto' } as const;
