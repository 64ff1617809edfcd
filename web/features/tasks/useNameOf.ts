// The names of the people of a chat for its task views.
import { useMemo } from 'react';
import { useAppStore } from '../../store';
import { personName } from './taskRecords';

/** The name of a person for the task views of a chat. */
export function useNameOf(convId: string): (userId: string | null | undefined) => string {
  const myId = useAppStore((s) => s.me?.userId);
  const chat = useAppStore((s) => s.chats.find((c) => c.id === convId) ?? null);
  const members = useAppStore((s) => s.groupMembers[convId]);
  const directory = useAppStore((s) => s.directory);
  return useMemo(
    () => (userId: string | null | undefined) => personName(userId, { myId, chat, members, directory }),
    [myId, chat, members, directory],
  );
}
