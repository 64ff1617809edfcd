// The activity feed: its data, the realtime updates and the tab's view. This is what the main
// window and the tests outside use of it; the rest stays inside.
import { addWorkspaceHooks } from '../../conversations';
import { onServerEvent } from '../../realtime';
import { applyActivityUpdate, refreshActivity } from './activity';

// The feed's data: its first page, the next one, and a row's preview for this session.
export { loadMoreActivity, refreshActivity, sessionPreview } from './activity';

// The activity tab's view.
export { ActivityFeed } from './ActivityFeed';

let installed: (() => void) | null = null;

/** Joins the feed to the boot and the realtime events; once. What a session kept ends with it. */
export function installActivity(): void {
  if (installed) return;
  installed = addWorkspaceHooks({ onBooted: () => void refreshActivity() });
  onServerEvent('conn:ready', () => void refreshActivity());
  onServerEvent('activity:update', applyActivityUpdate);
}
