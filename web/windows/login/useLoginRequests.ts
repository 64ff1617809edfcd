// The login window's requests: sign in, ask for a reset code and set the new password. One runs
// at a time, and each reports its outcome to the step machine.
import { useRef, type Dispatch } from 'react';
import { lastWorkspaceStore } from '../../platform/prefs';
import { emitAll, hideWindow, showWindow } from '../../platform/windows';
import { api, logoutUnstoredGrant, readStoredSession, saveLoginSession } from '../../session';
import { signOutStoredSession } from './signOutStored';
import type { LoginAction, LoginState } from './loginReducer';
import { useErrorText } from './loginControls';
import { loginErrorText, resetCompleteErrorText, resetRequestOutcome } from './loginErrors';
import { passwordAcceptable } from './passwordRules';

const ignore = () => {};

export interface LoginRequests {
  signIn: () => void;
  sendResetCode: () => void;
  updatePassword: () => void;
}

/** The requests of the window against `host`, reading what the user typed from the state. */
export function useLoginRequests(state: LoginState, host: string, dispatch: Dispatch<LoginAction>): LoginRequests {
  const errorText = useErrorText();
  const busyRef = useRef(false);
  const { email, password, resetEmail, newPassword, resetTicket } = state;
  // Each step shown takes a turn, the same step shown again included: the reset code request's
  // outcome lands only while the step it was asked from still shows, so a user who went back
  // stays there. A saved password still says so: it changed on the server whatever the step.
  const stepTurn = useRef({ step: state.step, turn: 0 });
  if (stepTurn.current.step !== state.step) stepTurn.current = { step: state.step, turn: stepTurn.current.turn + 1 };
  const fromThisStep = () => {
    const asked = stepTurn.current.turn;
    return (action: LoginAction) => {
      if (stepTurn.current.turn === asked) dispatch(action);
    };
  };

  // Runs one request of the window at a time; busy ends whatever happens.
  const runBusy = async (task: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    dispatch({ type: 'requestStarted' });
    try {
      await task();
    } finally {
      busyRef.current = false;
      dispatch({ type: 'requestEnded' });
    }
  };

  const signIn = () => {
    if (!email.includes('@') || !password || !host) return;
    void runBusy(async () => {
      try {
        const result = await api.login(host, email.trim(), password);
        dispatch({ type: 'resetMode', mode: result.tenant?.policies?.passwordResetMode ?? 'self' });
        // An account still stored is signed out (and its data wiped) before the new one is stored.
        const stored = await readStoredSession().catch(() => null);
        if (stored && !(await signOutStoredSession('sign-in'))) {
          // The new account's session is not stored, so it is ended on the server, not left open.
          void logoutUnstoredGrant(host, result.tokens.accessToken).catch(ignore);
          dispatch({ type: 'failed', error: errorText({ key: 'invite.active.signOutFailed' }) });
          return;
        }
        await saveLoginSession(host, result);
        lastWorkspaceStore.setLastWorkspace(host);
        dispatch({ type: 'lastWorkspace', lastWorkspace: host });
        emitAll('auth:changed', { authed: true });
        await showWindow('main').catch(ignore);
        await hideWindow('login').catch(ignore);
        dispatch({ type: 'edit', field: 'password', value: '' });
      } catch (failure) {
        dispatch({ type: 'failed', error: errorText(loginErrorText(failure)) });
      }
    });
  };

  const sendResetCode = () => {
    if (!resetEmail.includes('@')) return;
    const answer = fromThisStep();
    void runBusy(async () => {
      let failure: unknown = null;
      try {
        await api.resetRequest(host, resetEmail.trim());
      } catch (e) {
        failure = e;
      }
      const outcome = resetRequestOutcome(failure);
      if ('next' in outcome) answer({ type: 'go', step: outcome.next });
      else answer({ type: 'failed', error: errorText(outcome.error) });
    });
  };

  const updatePassword = () => {
    if (!passwordAcceptable(newPassword)) return;
    void runBusy(async () => {
      try {
        await api.resetComplete(host, resetTicket, newPassword);
        dispatch({ type: 'go', step: 'reset-done' });
      } catch (failure) {
        dispatch({ type: 'failed', error: errorText(resetCompleteErrorText(failure)) });
      }
    });
  };

  return { signIn, sendResetCode, updatePassword };
}
