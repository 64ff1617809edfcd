// Shared by the browser tests of the activity feed: marking rows read as the feed's own view does.
export { markActivityRead } from './activity';
