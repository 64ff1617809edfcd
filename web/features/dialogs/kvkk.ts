// The privacy record of the signed-in user and its acceptance.
import { api, loadProfile, saveProfile, type KvkkState } from '../../session';
import { getState, setKvkk } from '../../store';

/** The kinds still to accept: required, published and not accepted; "aydinlatma" when none is listed. */
export function pendingLegalKinds(kvkk: KvkkState | null | undefined): string[] {
  const kinds = (kvkk?.texts ?? [])
    .filter(
      (x) =>
        (x.requirement === 'acknowledge' || x.requirement === 'accept') &&
        (x.currentVersion ?? 0) > 0 &&
        x.accepted !== true,
    )
    .map((x) => x.kind);
  return kinds.length ? kinds : ['aydinlatma'];
}

/** Accepts one version of a document; the record and the stored profile follow. A failure throws. */
export async function acceptKvkk(version: number, kind = 'aydinlatma', source?: string): Promise<void> {
  await api.kvkkAccept(version, kind, source);
  const old = getState().kvkk ?? {};
  const texts = [...(old.texts ?? [])];
  const at = texts.findIndex((x) => x.kind === kind);
  const entry = {
    ...(at >= 0 ? texts[at] : { kind, requirement: 'acknowledge' }),
    accepted: true,
    currentVersion: version,
  };
  if (at >= 0) texts[at] = entry;
  else texts.push(entry);
  const privacy = kind === 'aydinlatma' ? version : undefined;
  const kvkk: KvkkState = {
    ...old,
    texts,
    currentVersion: privacy ?? old.currentVersion ?? 0,
    acceptedVersion: privacy ?? old.acceptedVersion ?? null,
  };
  setKvkk(kvkk);
  const profile = loadProfile();
  if (profile) saveProfile({ ...profile, kvkk });
}
