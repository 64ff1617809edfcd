// The main window's application store.
export * from './appStore';
export type * from './types';
export * from './call';
export * from './files';
export type * from './updates';
export * from './workspaceState';
export type * from './pstn';
export * from './callHistory';
export * from './actions';
