// A name from another user, isolated from the text around it.
import { shownName } from './text';

/** The name without direction controls, in an isolate: a right-to-left name cannot reorder its row. */
export function NameText(props: { name: string }) {
  return <bdi>{shownName(props.name)}</bdi>;
}
