// The invitation a link names, with the sign-in this client already holds: loaded when the panel
// opens and again on request; an answer that comes back after a newer load changes nothing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type InvitePreview, ApiError, hasSessionAtBoot, loadProfile, tenantHost } from '../../session';
import { fatalCardOf, type FatalCard } from './loginErrors';

export interface ActiveSignIn {
  email: string;
  tenantName: string;
  sameHost: boolean;
}

// loading: the invitation is being read (or could not be); welcome, password: the steps after it.
export type InvitePhase = 'loading' | 'welcome' | 'password';

export interface Invitation {
  phase: InvitePhase;
  setPhase: (phase: InvitePhase) => void;
  // The card that ends the invitation (used, expired, invalid); null while it holds.
  fatal: FatalCard | null;
  setFatal: (card: FatalCard) => void;
  // The invitation could not be read for another reason than its own: it can be tried again.
  loadError: boolean;
  preview: InvitePreview | null;
  active: ActiveSignIn | null;
  // The existing sign-in was signed out.
  clearActive: () => void;
  load: () => Promise<void>;
}

async function describeActiveSignIn(host: string): Promise<ActiveSignIn | null> {
  if (!(await hasSessionAtBoot())) return null;
  const profile = loadProfile();
  const slug = profile?.tenant?.slug;
  const profileHost = profile?.host || (slug ? tenantHost(slug) : '');
  return {
    email: profile?.user?.email ?? '',
    tenantName: profile?.tenant?.name ?? '',
    sameHost: profileHost === host,
  };
}

/** The invitation `token` on `host` (null: the link names no workspace host, which is fatal). */
export function useInvitation(host: string | null, token: string): Invitation {
  const [phase, setPhase] = useState<InvitePhase>('loading');
  const [fatal, setFatal] = useState<FatalCard | null>(host ? null : 'invalid');
  const [loadError, setLoadError] = useState(false);
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  const [active, setActive] = useState<ActiveSignIn | null>(null);
  const loadRun = useRef(0);

  const load = useCallback(async () => {
    if (!host) return;
    const run = ++loadRun.current;
    setPhase('loading');
    setLoadError(false);
    setFatal(null);
    try {
      const found = await api.invitePreview(host, token);
      const signedIn = await describeActiveSignIn(host);
      if (run !== loadRun.current) return;
      setPreview(found);
      setActive(signedIn);
      setPhase('welcome');
    } catch (failure) {
      if (run !== loadRun.current) return;
      if (failure instanceof ApiError) setFatal(fatalCardOf(failure));
      else setLoadError(true);
    }
  }, [host, token]);

  useEffect(() => {
    void load();
  }, [load]);

  const clearActive = useCallback(() => setActive(null), []);
  return { phase, setPhase, fatal, setFatal, loadError, preview, active, clearActive, load };
}
