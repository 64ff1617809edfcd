// The activity feed: its data, the realtime updates and the tab's view.
import { addWorkspaceHooks } from '../../conversations';
import { applyActivityUpdate, refreshActivity, resetActivityModule } from './activity';

export * from './activity';
export { ActivityFeed } from './ActivityFeed';

let installed: (() => void) | null = null;

/** Joins the feed to the boot, the realtime callbacks and the sign-out; once. */
export function installActivity(): void {
  if (installed) return;
  installed = addWorkspaceHooks({
    onBooted: () => void refreshActivity(),
    onConnected: () => void refreshActivity(),
    onActivityUpdate: applyActivityUpdate,
    onSignOut: resetActivityModule,
  });
}
