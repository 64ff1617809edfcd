// File types: the MIME type of a file name, the office types the server previews as PDF, and
// the kind of viewer a type opens.

export const OFFICE_TYPES: readonly string[] = [
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
];

export const DEFAULT_MIME = 'application/octet-stream';

const BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  heic: 'image/heic',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  txt: 'text/plain',
  md: 'text/markdown',
  csv: 'text/csv',
  doc: OFFICE_TYPES[0],
  docx: OFFICE_TYPES[1],
  xls: OFFICE_TYPES[2],
  xlsx: OFFICE_TYPES[3],
  ppt: OFFICE_TYPES[4],
  pptx: OFFICE_TYPES[5],
  zip: 'application/zip',
  rar: 'application/vnd.rar',
  json: 'application/json',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
};

/** The MIME type of a file name by its last extension; the default type otherwise. */
export function mimeForName(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return DEFAULT_MIME;
  return BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? DEFAULT_MIME;
}

export const isOffice = (mime: string | undefined) => !!mime && OFFICE_TYPES.includes(mime);
export const isImage = (mime: string | undefined) => !!mime && mime.startsWith('image/');
export const isVideo = (mime: string | undefined) => !!mime && mime.startsWith('video/');

export type ViewerKind = 'document' | 'pdf' | 'video' | 'picture';

export function viewerKind(mime: string | undefined): ViewerKind {
  if (isOffice(mime)) return 'document';
  if (mime === 'application/pdf') return 'pdf';
  if (isVideo(mime)) return 'video';
  return 'picture';
}
