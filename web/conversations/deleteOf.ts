// Deleting for me from a confirmation that may be answered after the user moved on.
import { getState } from '../store';
import { deleteMessage } from './presence';

/**
 * Deletes a message of `convId` for me, but only while that chat is still the selected one: a
 * confirmation answered in another chat would hide nothing there and mark an id not its own.
 */
export function deleteMessageOf(convId: string, msgId: string): void {
  if (getState().sel === convId) deleteMessage(msgId);
}
