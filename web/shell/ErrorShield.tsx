// Catches a failing view. (Placeholder until the theme and error shield land.)
import type { ReactNode } from 'react';
export function ErrorShield(props: { label: string; children?: ReactNode }) {
  return <>{props.children}</>;
}
