import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';
import { getState, setState } from '../../store';
import { signedInStore } from '../../conversations/testSupport';
import { acceptKvkk, pendingLegalKinds } from './kvkk';
import { cutStatus } from './StatusDialogs';

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore();
});

const text = (kind: string, requirement: string, currentVersion: number, accepted: boolean) => ({
  kind,
  requirement,
  currentVersion,
  accepted,
});

describe('pending legal kinds', () => {
  it.each([
    ['nothing listed', undefined, ['aydinlatma']],
    ['all accepted', { texts: [text('aydinlatma', 'acknowledge', 2, true)] }, ['aydinlatma']],
    [
      'required and published only',
      {
        texts: [
          text('aydinlatma', 'acknowledge', 2, false),
          text('kullanim_kosullari', 'accept', 0, false),
          text('acik_riza', 'optional_consent', 1, false),
          text('kullanim_kosullari2', 'accept', 3, false),
        ],
      },
      ['aydinlatma', 'kullanim_kosullari2'],
    ],
  ])('%s', (_, kvkk, kinds) => {
    expect(pendingLegalKinds(kvkk)).toEqual(kinds);
  });
});

describe('acceptance', () => {
  it('marks the kind accepted and moves the notice versions only for the privacy notice', async () => {
    const sent = vi.spyOn(api, 'kvkkAccept').mockResolvedValue(undefined as never);
    setState({ kvkk: { currentVersion: 1, acceptedVersion: 1, texts: [text('aydinlatma', 'acknowledge', 1, true)] } });
    await acceptKvkk(3, 'kullanim_kosullari', 'tenant');
    expect(sent).toHaveBeenCalledWith(3, 'kullanim_kosullari', 'tenant');
    expect(getState().kvkk).toMatchObject({ currentVersion: 1, acceptedVersion: 1 });
    await acceptKvkk(2);
    expect(getState().kvkk).toMatchObject({
      currentVersion: 2,
      acceptedVersion: 2,
      texts: [
        { kind: 'aydinlatma', accepted: true, currentVersion: 2 },
        { kind: 'kullanim_kosullari', accepted: true, currentVersion: 3 },
      ],
    });
  });
  it('a refused acceptance changes nothing', async () => {
    vi.spyOn(api, 'kvkkAccept').mockRejectedValue(new TypeError('offline'));
    setState({ kvkk: { currentVersion: 2, acceptedVersion: 1 } });
    await expect(acceptKvkk(2)).rejects.toThrow();
    expect(getState().kvkk).toEqual({ currentVersion: 2, acceptedVersion: 1 });
  });
});

describe('status text', () => {
  it.each([
    ['x'.repeat(75), 60],
    ['🙂'.repeat(61), 60],
    ['Toplantıda', 10],
  ])('keeps at most 60 characters', (input, length) => {
    expect(Array.from(cutStatus(input)).length).toBe(length);
  });
});
