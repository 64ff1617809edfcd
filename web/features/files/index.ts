// Files and media: uploads, the object-URL cache's views, downloads, the media viewer and the files tab.
export * from './mime';
export * from './uploads';
export * from './staging';
export * from './downloads';
export * from './drops';
export {
  mediaObjectUrl,
  thumbnailObjectUrl,
  officePdfObjectUrl,
  clearObjectUrls,
  clearMediaCache,
  useHeldUrl,
  useThumbnail,
  useMediaUrl,
  useOfficePdf,
  useMediaStream,
  streamUrlOf,
  type OfficeState,
} from './media';
export { ImageTile, VideoTile, FileCard } from './Bubbles';
export { MediaViewer, clampPan, zoomAt, NEUTRAL, type Zoom } from './MediaViewer';
export { FilesTab, foldName, goToChatFromFile, Tile as FileTile } from './FilesTab';
export { AttachTray, AttachButton } from './AttachTray';

import { useEffect } from 'react';
import { objectUrls } from '../../cache';
import { showToast } from '../../store';
import { i18n } from '../../i18n';
import { resetDownloads, revealWithNotice, setDownloadCompletionListener } from './downloads';
import { isMacPlatform } from '../../ui/components';
import { watchFilesSession } from './uploads';

/**
 * The main window's part of files and media while it is mounted: parked uploads resume when the
 * connection is back, sign-out forgets uploads, downloads and object URLs, and each finished
 * download is announced.
 */
export function useFilesSession(): void {
  useEffect(() => {
    setDownloadCompletionListener((done) =>
      showToast(i18n.t('common:download.doneToast', { dosya: done.name }), {
        kind: 'ok',
        action: {
          label: i18n.t(isMacPlatform() ? 'common:fileActions.revealMac' : 'common:fileActions.revealWin'),
          run: () => void revealWithNotice(done.path),
        },
      }),
    );
    const stop = watchFilesSession(() => {
      objectUrls.clear();
      resetDownloads();
    });
    return () => {
      stop();
      setDownloadCompletionListener(null);
    };
  }, []);
}
