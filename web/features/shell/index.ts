// The main window's shell: rail, connection strip, splash, toast, walls and the permission banner.
export { Rail, RAIL_ENTRIES, initialsOf, tasksEnabled } from './Rail';
export { ConnectionBar } from './ConnectionBar';
export { announcement, connectedLike, nextBarState, useConnectionBar, type BarState } from './connection';
export { AvatarMenu } from './AvatarMenu';
export { SELECTABLE_STATUSES, setAppearOffline, setMyStatus } from './statusActions';
export { DisabledWall, ForcePasswordWall, PermissionBanner, Splash, SuspendedWall, Toast } from './Screens';
