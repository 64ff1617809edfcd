// The activity feed: its data, the realtime updates and the tab's view.
import { addWorkspaceHooks } from '../../conversations';
import { onServerEvent } from '../../realtime';
import { applyActivityUpdate, refreshActivity } from './activity';

export * from './activity';
export { ActivityFeed } from './ActivityFeed';

let installed: (() => void) | null = null;

/** Joins the feed to the boot and the realtime events; once. What a session kept ends with it. */
export function installActivity(): void {
  if (installed) return;
  installed = addWorkspaceHooks({ onBooted: () => void refreshActivity() });
  onServerEvent('conn:ready', () => void refreshActivity());
  onServerEvent('activity:update', applyActivityUpdate);
}
