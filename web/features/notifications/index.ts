// Message and task notifications, hooked into the conversation layer while the main window lives.
// This is what the main window and the calls feature use of it; the rest stays inside.
import { setConversationNotifier } from '../../conversations';
import { useAppStore } from '../../store';
import {
  clearNotificationsOfSeqs,
  flushCatchUpNotifications,
  followReads,
  forgetNotificationsOf,
  notifyNewMessage,
  notifyTaskAssigned,
  probeNotificationPermission,
  pruneNotificationsAtBootstrap,
  scheduleCatchUpNotification,
  seedNotifiedUpTo,
} from './notify';

// A message's notification, and the page's own notification with the permission it needs.
export { notificationPermitted, notifyNewMessage, showPageNotification } from './notify';

/** Connects the notifications to the conversation layer and the store; gives the disconnect. */
export function installNotifications(): () => void {
  setConversationNotifier({
    signedIn: () => void probeNotificationPermission(),
    incoming: (chat, message) => void notifyNewMessage(chat, message),
    taskEvent: (chat, event) => void notifyTaskAssigned(chat, event),
    syncSettled: scheduleCatchUpNotification,
    listRefreshed: (chats) => {
      seedNotifiedUpTo(chats);
      void flushCatchUpNotifications();
    },
    bootstrapped: (chats) => void pruneNotificationsAtBootstrap(chats),
    deleted: clearNotificationsOfSeqs,
    forget: forgetNotificationsOf,
  });
  const stopReads = followReads(useAppStore.subscribe);
  return () => {
    stopReads();
    setConversationNotifier(null);
  };
}
