// The pieces of files and media that tests outside the folder drive directly.
export { downloadEntry, downloadHistory, revealInFolder } from './downloads';
export { thumbnailObjectUrl } from './media';
