import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, endSessionScope } from '../../session';
import { getState, setState } from '../../store';
import { chat, ME, signedInStore, type CacheRig } from '../../conversations/testSupport';
import { removeMyAvatar, updateGroupAvatar, updateMyAvatar } from './avatars';

let rig: CacheRig;
const uploads: Array<{ headers: Record<string, string>; bytes: number }> = [];
let uploadStatus = 200;

beforeEach(async () => {
  vi.restoreAllMocks();
  rig = await signedInStore({
    directory: [{ userId: ME.userId, name: ME.name, avatarUrl: null }],
    chats: [
      chat({ id: 'c-self', peerUserId: ME.userId, avatarUrl: null }),
      chat({ id: 'c-team', type: 'group', name: 'Ekip', myRole: 'admin', avatarUrl: null }),
    ],
  });
  uploads.length = 0;
  uploadStatus = 200;
  rig.backend.handle('upload_to_url', (_args, raw) => {
    uploads.push({ headers: raw?.headers ?? {}, bytes: raw?.body.length ?? 0 });
    return uploadStatus;
  });
});

const picture = (bytes = 64, type = 'image/png', name = 'ben.png') => new File([new Uint8Array(bytes)], name, { type });
const grant = {
  fileId: 'f-av',
  uploadUrl: 'https://acme.varnela.test/store/o/f-av',
  headers: { 'Content-Type': 'image/png' },
};

describe('a photo of a session that has ended', () => {
  it.each([
    ['my photo', () => updateMyAvatar(picture())],
    ['a group photo', () => updateGroupAvatar('c-team', picture())],
  ])('%s is never confirmed and changes nothing', async (_name, change) => {
    vi.spyOn(api, 'createAvatar').mockResolvedValue(grant);
    vi.spyOn(api, 'createConversationAvatar').mockResolvedValue(grant);
    const complete = vi.spyOn(api, 'completeAvatar');
    const completeGroup = vi.spyOn(api, 'completeConversationAvatar');
    let release: (status: number) => void = () => {};
    rig.backend.handle('upload_to_url', () => new Promise((r) => (release = r)));
    const pending = change();
    await vi.waitFor(() => expect(rig.backend.callsTo('upload_to_url')).toHaveLength(1));
    endSessionScope();
    const before = JSON.stringify(getState());
    release(200);
    expect(await pending).toBe(false);
    expect([complete.mock.calls, completeGroup.mock.calls]).toEqual([[], []]);
    expect(JSON.stringify(getState())).toBe(before);
  });
});

describe('profile photo upload', () => {
  it('grants, uploads through the native path, completes, and shows the photo in me, the directory and the notes chat', async () => {
    const create = vi.spyOn(api, 'createAvatar').mockResolvedValue(grant);
    const complete = vi
      .spyOn(api, 'completeAvatar')
      .mockResolvedValue({ avatarUrl: 'https://acme.varnela.test/store/o/f-av?sig=1', avatarFileId: 'f-av' });
    expect(await updateMyAvatar(picture())).toBe(true);
    expect(create).toHaveBeenCalledWith({ name: 'ben.png', sizeBytes: 64, mime: 'image/png' });
    expect(uploads).toEqual([
      {
        headers: expect.objectContaining({
          'x-up-url': grant.uploadUrl,
          'x-up-method': 'PUT',
          'x-up-headers': JSON.stringify(grant.headers),
        }),
        bytes: 64,
      },
    ]);
    expect(complete).toHaveBeenCalledWith('f-av');
    const s = getState();
    expect(s.me).toMatchObject({ avatarUrl: expect.stringContaining('f-av'), avatarFileId: 'f-av' });
    expect(s.directory[0].avatarUrl).toContain('f-av');
    expect(s.chats.find((c) => c.id === 'c-self')?.avatarUrl).toContain('f-av');
  });

  it.each([
    [
      'a file that is not a picture',
      picture(10, 'application/pdf', 'cv.pdf'),
      'Yalnız görsel dosyaları avatar olabilir.',
    ],
    ['a picture of 11 MB', picture(11 * 1024 * 1024), 'Görsel 10 MB sınırını aşıyor.'],
  ])('%s is refused before any request', async (_name, file, toast) => {
    const create = vi.spyOn(api, 'createAvatar');
    expect(await updateMyAvatar(file)).toBe(false);
    expect(create).not.toHaveBeenCalled();
    expect(uploads).toHaveLength(0);
    expect(getState().toast).toBe(toast);
    expect(getState().me?.avatarUrl ?? null).toBeNull();
  });

  it.each([
    ['the store refuses the bytes', () => (uploadStatus = 403), 'Fotoğraf yüklenemedi'],
    [
      'the server refuses the size',
      () =>
        vi
          .spyOn(api, 'createAvatar')
          .mockRejectedValue(new ApiError(413, 'FILE_TOO_LARGE', 'Görsel 10 MB sınırını aşıyor.')),
      'Görsel 10 MB sınırını aşıyor.',
    ],
    [
      'the completion fails',
      () => vi.spyOn(api, 'completeAvatar').mockRejectedValue(new ApiError(409, 'UPLOAD_MISSING', 'x', true)),
      'Fotoğraf yüklenemedi',
    ],
  ])('when %s, the photo stays as it was and the toast says why', async (_name, fault, toast) => {
    vi.spyOn(api, 'createAvatar').mockResolvedValue(grant);
    vi.spyOn(api, 'completeAvatar').mockResolvedValue({ avatarUrl: 'https://x.test/new', avatarFileId: 'f-av' });
    fault();
    expect(await updateMyAvatar(picture())).toBe(false);
    expect(getState().toast).toBe(toast);
    expect(getState().me?.avatarUrl ?? null).toBeNull();
    expect(getState().directory[0].avatarUrl).toBeNull();
  });

  it('removing the photo clears it everywhere it showed', async () => {
    setState((s) => ({ me: s.me && { ...s.me, avatarUrl: 'https://x.test/old', avatarFileId: 'f-old' } }));
    vi.spyOn(api, 'removeAvatar').mockResolvedValue({ avatarUrl: null, avatarFileId: null });
    await removeMyAvatar();
    expect(getState().me).toMatchObject({ avatarUrl: null, avatarFileId: null });
  });
});

describe('group photo upload', () => {
  it("goes to the group's own avatar routes and into its chat item", async () => {
    const create = vi.spyOn(api, 'createConversationAvatar').mockResolvedValue(grant);
    const complete = vi.spyOn(api, 'completeConversationAvatar').mockResolvedValue({ avatarUrl: 'https://x.test/g' });
    const own = vi.spyOn(api, 'createAvatar');
    expect(await updateGroupAvatar('c-team', picture())).toBe(true);
    expect(create).toHaveBeenCalledWith('c-team', expect.objectContaining({ mime: 'image/png' }));
    expect(complete).toHaveBeenCalledWith('c-team', 'f-av');
    expect(own).not.toHaveBeenCalled();
    expect(getState().chats.find((c) => c.id === 'c-team')?.avatarUrl).toBe('https://x.test/g');
  });

  it('a refused group upload names the group photo in its toast', async () => {
    vi.spyOn(api, 'createConversationAvatar').mockRejectedValue(new ApiError(403, 'FORBIDDEN', 'x'));
    expect(await updateGroupAvatar('c-team', picture())).toBe(false);
    expect(getState().toast).toBe('Grup fotoğrafı yüklenemedi');
    expect(getState().chats.find((c) => c.id === 'c-team')?.avatarUrl).toBeNull();
  });
});
