// The actions of the attachments staged in a composer.
import { setState } from '../appStore';
import type { PendingAttach } from '../files';

export function setPendingAttach(pendingAttach: PendingAttach | null): void {
  setState({ pendingAttach });
}
