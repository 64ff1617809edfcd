// Controls inside a clickable task card.
import { buttonProps } from '../../ui/components';

/** Button properties for a control inside a clickable card: its presses stay its own. */
export function innerButtonProps(action: () => void, label?: string) {
  const base = buttonProps(action, label);
  return {
    ...base,
    onClick: (event: React.MouseEvent) => {
      event.stopPropagation();
      action();
    },
    onKeyDown: (event: React.KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
      base.onKeyDown(event);
    },
  };
}
