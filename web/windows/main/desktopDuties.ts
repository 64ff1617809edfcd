// The main window's desktop duties while it is mounted: notifications, the tray and badge, the
// notification pause's expiry, the idle lock with activity reports, and task notification clicks.
import { useEffect } from 'react';
import { listenPayload, safeUnlisten, showWindow } from '../../platform/windows';
import { getState, useAppStore } from '../../store';
import { selectChat } from '../../conversations';
import { openTasksPanel } from '../../features/tasks';
import { installNotifications } from '../../features/notifications';
import { armSnoozeExpiry, followTray } from '../../features/tray';
import { followIdle } from '../../features/idle-lock';

const ignore = () => {};

/** Opens a task's conversation in the main window with its tasks panel, the task marked when known. */
export function openTaskTarget(convId: string, taskId?: string): void {
  void showWindow('main')
    .catch(ignore)
    .then(() => selectChat(convId))
    .then(() => openTasksPanel(convId, taskId))
    .catch(ignore);
}

export function useDesktopDuties(): void {
  useEffect(() => {
    const stopNotifications = installNotifications();
    const stopTray = followTray(getState, useAppStore.subscribe);
    const stopIdle = followIdle();
    let disarm = armSnoozeExpiry(getState().snoozeUntil);
    const stopSnooze = useAppStore.subscribe((s, prev) => {
      if (s.snoozeUntil === prev.snoozeUntil) return;
      disarm();
      disarm = armSnoozeExpiry(s.snoozeUntil);
    });
    const taskClick = listenPayload('notif:task-click', (payload) => {
      if (typeof payload?.convId !== 'string') return;
      openTaskTarget(payload.convId, typeof payload.taskId === 'string' ? payload.taskId : undefined);
    });
    return () => {
      stopNotifications();
      stopTray();
      stopIdle();
      stopSnooze();
      disarm();
      safeUnlisten(taskClick);
    };
  }, []);
}
