// The web session: workspace hosts, the native request bridge, the session store, the REST client
// and the REST API table.
export * from './hosts';
export * from './bridge';
export * from './session';
export * from './scope';
export * from './owned';
export * from './context';
export * from './client';
export * from './api';
export * from './signout';
export type * from './types';
