// Files and media: uploads, the object-URL cache's views, downloads, the media viewer and the files
// tab. This is what the main window and the other features use of it; the rest stays inside.
import { useEffect } from 'react';
import { objectUrls } from '../../cache';
import { showToast } from '../../store';
import { i18n } from '../../i18n';
import { revealWithNotice, setDownloadCompletionListener } from './downloads';
import { isMacPlatform } from '../../ui/components';
import { watchFilesSession } from './uploads';

// The kinds of file that show as a picture, a video or an office document.
export { isImage, isOffice, isVideo } from './mime';

// Sending files and voice notes, retrying a failed one, and a picture's size.
export { imageSize, retryUpload, sendFiles, sendVoice } from './uploads';

// The attachments staged in a chat's composer, dropped on the window or picked in its tray.
export { cancelAttach, confirmAttach, pendingAttach, queueAttach } from './staging';
export { stageDroppedFiles } from './drops';
export { AttachButton, AttachTray } from './AttachTray';

// Downloads into the Downloads folder, with their progress and cancel.
export { cancelDownload, downloadPercent, downloadToDisk, useDownload } from './downloads';

// The media of a message as object URLs, and the cache behind them.
export { clearMediaCache, mediaObjectUrl, useHeldUrl, useThumbnail } from './media';

// The views: a message's picture, video and file, the media viewer and the files tab.
export { FileCard, ImageTile, VideoTile } from './Bubbles';
export { MediaViewer } from './MediaViewer';
export { FilesTab, Tile as FileTile } from './FilesTab';

/**
 * The main window's part of files and media while it is mounted: parked uploads resume when the
 * connection is back, sign-out releases the object URLs (uploads and downloads end with their
 * session), and each finished download is announced.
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
    const stop = watchFilesSession(() => objectUrls.clear());
    return () => {
      stop();
      setDownloadCompletionListener(null);
    };
  }, []);
}
