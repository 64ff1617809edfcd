// The profile photos of the user and of groups: a chosen picture is checked, measured, granted an
// upload by the server, sent by the native side to the presigned URL and confirmed; the new
// address then goes everywhere the photo shows.
import { i18n } from '../../i18n';
import { api, ApiError, isSessionEnded, sessionScope, uploadToPresignedUrl } from '../../session';
import { getState, setGroupPhoto, setMyPhoto, showToast, type AppState } from '../../store';
import { rederiveDirectAvatars } from '../../conversations';
import { imageSize, isImage } from '../files';

/** The largest picture the workspace takes as an avatar. */
export const AVATAR_MAX_BYTES = 10 * 1024 * 1024;

/** A picture refused before anything was sent; its message is the text to show. */
export class AvatarRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AvatarRefused';
  }
}

export type AvatarTarget = { kind: 'me' } | { kind: 'group'; convId: string };

export interface AvatarReply {
  avatarUrl: string | null;
  avatarFileId?: string | null;
}

/**
 * Uploads a picture as the user's or a group's avatar and answers the server's confirmation.
 * Files that are not pictures, or are over 10 MiB, are refused before any request.
 */
export async function uploadAvatar(file: File, target: AvatarTarget): Promise<AvatarReply> {
  if (!isImage(file.type)) throw new AvatarRefused(i18n.t('errors:avatarNotImage'));
  if (file.size > AVATAR_MAX_BYTES) throw new AvatarRefused(i18n.t('errors:avatarTooBig'));
  // The photo belongs to the session it was chosen in: it is never confirmed in the next one.
  const scope = sessionScope();
  const body = {
    name: file.name || 'avatar',
    sizeBytes: file.size,
    mime: file.type || 'image/jpeg',
    ...(await imageSize(file)),
  };
  scope.check();
  if (target.kind === 'me') {
    const grant = await api.createAvatar(body);
    await uploadToPresignedUrl(grant.uploadUrl, grant.headers, file, undefined, scope.signal);
    scope.check();
    return api.completeAvatar(grant.fileId);
  }
  const grant = await api.createConversationAvatar(target.convId, body);
  await uploadToPresignedUrl(grant.uploadUrl, grant.headers, file, undefined, scope.signal);
  scope.check();
  return api.completeConversationAvatar(target.convId, grant.fileId);
}

/**
 * The text a failed avatar change shows: our own refusal's, the size limit when the server says
 * so, else the fallback. Transport and server wording (such as "upload 403") is not for the user.
 */
export function avatarFailureText(error: unknown, fallbackKey: string): string {
  if (error instanceof AvatarRefused) return error.message;
  if (error instanceof ApiError && (error.code === 'FILE_TOO_LARGE' || error.status === 413))
    return i18n.t('errors:avatarTooBig');
  return i18n.t(fallbackKey);
}

// The user's photo in `me`, in the user's own directory entry and in the notes chat with oneself.
function myPhotoChange(s: AppState, reply: AvatarReply): Parameters<typeof setMyPhoto>[0] {
  const me = s.me ? { ...s.me, avatarUrl: reply.avatarUrl, avatarFileId: reply.avatarFileId ?? null } : s.me;
  const directory = s.directory.map((d) => (d.userId === s.me?.userId ? { ...d, avatarUrl: reply.avatarUrl } : d));
  const chats = rederiveDirectAvatars(s.chats, new Map(directory.map((d) => [d.userId, d.avatarUrl ?? null])), me);
  return { me, directory, ...(chats ? { chats } : {}) };
}

/** Makes a picture the user's profile photo; a failure ends in its toast. Answers success. */
export async function updateMyAvatar(file: File): Promise<boolean> {
  try {
    const reply = await uploadAvatar(file, { kind: 'me' });
    setMyPhoto(myPhotoChange(getState(), reply));
    return true;
  } catch (error) {
    if (!isSessionEnded(error)) showToast(avatarFailureText(error, 'errors:photoUploadFailed'));
    return false;
  }
}

/** Removes the user's profile photo. */
export async function removeMyAvatar(): Promise<void> {
  try {
    const reply = await api.removeAvatar();
    setMyPhoto(myPhotoChange(getState(), reply));
  } catch (error) {
    if (!isSessionEnded(error)) showToast(i18n.t('errors:photoRemoveFailed'));
  }
}

/** Makes a picture a group's photo; a failure ends in its toast. Answers success. */
export async function updateGroupAvatar(convId: string, file: File): Promise<boolean> {
  try {
    const reply = await uploadAvatar(file, { kind: 'group', convId });
    setGroupPhoto(convId, reply.avatarUrl ?? null);
    return true;
  } catch (error) {
    if (!isSessionEnded(error)) showToast(avatarFailureText(error, 'errors:groupPhotoUploadFailed'));
    return false;
  }
}

/** Removes a group's photo. */
export async function removeGroupAvatar(convId: string): Promise<void> {
  try {
    const reply = await api.removeConversationAvatar(convId);
    setGroupPhoto(convId, reply.avatarUrl ?? null);
  } catch (error) {
    if (!isSessionEnded(error)) showToast(i18n.t('errors:groupPhotoRemoveFailed'));
  }
}
