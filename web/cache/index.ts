// The native caches of the signed-in user. The only module that calls the native side's `msgdb_*`
// and `media_*` commands, and the transfer commands.
export * from './wipe';
export * from './message';
export * from './msgCache';
export * from './media';
