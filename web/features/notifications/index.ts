// Message and task notifications, hooked into the conversation layer while the main window lives.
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
  resetNotificationState,
  scheduleCatchUpNotification,
  seedNotifiedUpTo,
} from './notify';

export * from './notify';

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
    reset: resetNotificationState,
  });
  const stopReads = followReads(useAppStore.subscribe);
  return () => {
    stopReads();
    setConversationNotifier(null);
  };
}
