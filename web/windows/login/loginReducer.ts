// The login window's step machine: which step shows, what the user has typed so far, whether a
// request runs and what failed, as a pure function of the state and what happened. The requests
// and the window's own events live outside it and only report here.
import { parseWorkspace } from '../../session';
import type { FatalCard } from './loginErrors';

export type Step =
  'tenant' | 'login' | 'invite' | 'reset-email' | 'reset-code' | 'reset-new' | 'reset-done' | 'reset-admin';

export interface PendingInvite {
  slug: string;
  token: string;
}

export interface LoginState {
  step: Step;
  workspace: string;
  lastWorkspace: string | null;
  email: string;
  password: string;
  passwordShown: boolean;
  resetEmail: string;
  newPassword: string;
  resetTicket: string;
  // The workspace's reset policy as the last sign-in reported it: 'self' or 'admin'.
  resetMode: string;
  busy: boolean;
  error: string | null;
  invite: PendingInvite | null;
}

/** The fields the user types into. */
export type LoginField = 'workspace' | 'email' | 'password' | 'resetEmail' | 'newPassword';

export type LoginAction =
  | { type: 'go'; step: Step }
  | { type: 'edit'; field: LoginField; value: string }
  | { type: 'togglePassword' }
  | { type: 'chooseWorkspace'; workspace: string }
  | { type: 'chooseLastWorkspace' }
  | { type: 'lastWorkspace'; lastWorkspace: string | null }
  | { type: 'resetMode'; mode: string }
  | { type: 'forgotPassword' }
  | { type: 'resetTicket'; ticket: string }
  | { type: 'resetFinished' }
  | { type: 'requestStarted' }
  | { type: 'requestEnded' }
  | { type: 'failed'; error: string }
  | { type: 'inviteArrived'; invite: PendingInvite }
  | { type: 'inviteLeft'; card: FatalCard }
  | { type: 'inviteDone'; host: string; email: string };

/** The state the window opens with, offering the workspace signed into last, if any. */
export function initialLoginState(lastWorkspace: string | null): LoginState {
  return {
    step: 'tenant',
    workspace: '',
    lastWorkspace,
    email: '',
    password: '',
    passwordShown: false,
    resetEmail: '',
    newPassword: '',
    resetTicket: '',
    resetMode: 'self',
    busy: false,
    error: null,
    invite: null,
  };
}

/** The host the requests go to: the typed workspace, else the last one; '' when neither parses. */
export function loginHost(state: LoginState): string {
  return parseWorkspace(state.workspace.trim() || state.lastWorkspace || '')?.host ?? '';
}

// Every change of step starts without the failure of the step before.
function go(state: LoginState, step: Step): LoginState {
  return { ...state, step, error: null };
}

/** The state after the action. */
export function loginReducer(state: LoginState, action: LoginAction): LoginState {
  switch (action.type) {
    case 'go':
      return go(state, action.step);
    case 'edit':
      return { ...state, [action.field]: action.value };
    case 'togglePassword':
      return { ...state, passwordShown: !state.passwordShown };
    case 'chooseWorkspace':
      return go({ ...state, workspace: action.workspace }, 'login');
    case 'chooseLastWorkspace':
      return go({ ...state, workspace: state.lastWorkspace ?? '' }, 'login');
    case 'lastWorkspace':
      return { ...state, lastWorkspace: action.lastWorkspace };
    case 'resetMode':
      return { ...state, resetMode: action.mode };
    case 'forgotPassword':
      return go({ ...state, resetEmail: state.email }, state.resetMode === 'admin' ? 'reset-admin' : 'reset-email');
    case 'resetTicket':
      return go({ ...state, resetTicket: action.ticket }, 'reset-new');
    case 'resetFinished':
      return go({ ...state, newPassword: '', password: '' }, 'login');
    case 'requestStarted':
      return { ...state, busy: true, error: null };
    case 'requestEnded':
      return { ...state, busy: false };
    case 'failed':
      return { ...state, error: action.error };
    case 'inviteArrived':
      return go({ ...state, invite: action.invite }, 'invite');
    case 'inviteLeft': {
      // A used invitation means the account exists: sign in to its workspace.
      if (action.card === 'used') return go({ ...state, invite: null, workspace: state.invite?.slug ?? '' }, 'login');
      return go({ ...state, invite: null }, 'tenant');
    }
    case 'inviteDone': {
      const email = action.email || state.email;
      return go({ ...state, invite: null, workspace: action.host, lastWorkspace: action.host, email }, 'login');
    }
  }
}
