// The account an invitation creates: the password and the ticked legal documents the user gives,
// and the request that creates the account and signs it in.
import { useState } from 'react';
import { lastWorkspaceStore } from '../../platform/prefs';
import { emitAll, hideWindow, showWindow } from '../../platform/windows';
import { api, type InvitePreview, saveLoginSession } from '../../session';
import { allRequiredTicked, consentsOf, type Ticks } from './legalDocuments';
import { useErrorText } from './loginControls';
import { inviteCompleteFailure, type FatalCard } from './loginErrors';
import { passwordAcceptable } from './passwordRules';
import type { LegalTexts } from './useLegalTexts';

export interface InviteAccountInput {
  host: string | null;
  token: string;
  preview: InvitePreview | null;
  legal: LegalTexts;
  setError: (error: string | null) => void;
  setFatal: (card: FatalCard) => void;
  // The account was created and signed in.
  onDone: (host: string, email: string) => void;
}

export interface InviteAccount {
  password: string;
  setPassword: (password: string) => void;
  ticks: Ticks;
  setTicks: (ticks: Ticks) => void;
  creating: boolean;
  canCreate: boolean;
  create: () => Promise<void>;
}

/** What the password step holds and sends; one creation runs at a time. */
export function useInviteAccount(input: InviteAccountInput): InviteAccount {
  const errorText = useErrorText();
  const { host, token, preview, legal, setError, setFatal } = input;
  const { docs, loadDocs } = legal;
  const [ticks, setTicks] = useState<Ticks>({});
  const [password, setPassword] = useState('');
  const [creating, setCreating] = useState(false);

  const aydinlatma = docs?.find((doc) => doc.kind === 'aydinlatma');
  const canCreate =
    !!host &&
    !!preview &&
    !!docs &&
    !!aydinlatma &&
    passwordAcceptable(password) &&
    allRequiredTicked(docs, ticks) &&
    !creating;

  const create = async () => {
    if (!canCreate || !docs || !aydinlatma || !host) return;
    setCreating(true);
    setError(null);
    try {
      const result = await api.inviteComplete(host, token, password, aydinlatma.version, consentsOf(docs, ticks));
      await saveLoginSession(host, result);
      lastWorkspaceStore.setLastWorkspace(host);
      setPassword('');
      emitAll('auth:changed', { authed: true });
      await showWindow('main').catch(() => {});
      await hideWindow('login').catch(() => {});
      input.onDone(host, preview?.invitee?.email ?? '');
    } catch (failure) {
      const outcome = inviteCompleteFailure(failure);
      if (outcome.kind === 'fatal') setFatal(outcome.card);
      else if (outcome.kind === 'stale') {
        setTicks({});
        setError(errorText({ key: 'invite.err.kvkkStale' }));
        void loadDocs();
      } else setError(outcome.plain ?? errorText(outcome.text));
    } finally {
      setCreating(false);
    }
  };

  return { password, setPassword, ticks, setTicks, creating, canCreate, create };
}
