// The shapes of the store keys of files and media: the media viewer's record and the staged
// attachments.

/** What the media viewer shows; `mime` is left out for pictures opened from a bubble. */
export interface ViewerRecord {
  fileId: string;
  color: string;
  label?: string;
  msgId?: string;
  mime?: string;
  /** The file's size as its message names it, which bounds a download from the viewer. */
  sizeBytes?: number;
}

/** The files staged in the composer of one chat. */
export interface PendingAttach {
  files: File[];
  convId: string;
}
