// The message cache and the media cache, seen from the web side.
export * from './msgCache';
export * from './backfill';
