// The main window's application store.
export * from './appStore';
export type * from './types';
export * from './workspaceState';
