// The store's named actions, by slice.
export * from './shell';
export * from './activity';
export * from './calls';
export * from './directory';
export * from './updates';
export * from './files';
export * from './tasks';
export * from './messages';
