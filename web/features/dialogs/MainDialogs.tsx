// Mounts the dialog that the store's `dialog` key names, and the archive notice.
import { useAppStore } from '../../store';
import { AddMembersDialog, ArchiveNotice, ForwardDialog, NewChatDialog } from './ConversationDialogs';
import { LogoutDialog, ProfileDialog, StatusDialog } from './StatusDialogs';

const DIALOGS: Record<string, () => React.ReactNode> = {
  status: StatusDialog,
  logout: LogoutDialog,
  profile: ProfileDialog,
  newchat: NewChatDialog,
  forward: ForwardDialog,
  addmembers: AddMembersDialog,
};

export function MainDialogs() {
  const dialog = useAppStore((s) => s.dialog);
  const archive = useAppStore((s) => s.archiveNotice > 0 && s.authed);
  const Dialog = dialog ? DIALOGS[dialog] : undefined;
  return (
    <>
      {Dialog && <Dialog />}
      {!Dialog && archive && <ArchiveNotice />}
    </>
  );
}
