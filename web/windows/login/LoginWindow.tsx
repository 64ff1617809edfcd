// The login window: choose the workspace, sign in, reset a forgotten password, or accept an
// invitation that arrived as a link. It stays mounted for the life of the process. This file
// wires the step machine, the requests and the window's events to the step on screen.
import { useReducer, type ReactNode } from 'react';
import { lastWorkspaceStore } from '../../platform/prefs';
import { ThemeProvider, useTheme } from '../../ui/theme';
import { InvitePanel } from './InvitePanel';
import { LoginFrame } from './LoginFrame';
import { initialLoginState, loginHost, loginReducer } from './loginReducer';
import { ResetAdminStep } from './ResetAdminStep';
import { ResetCodeStep } from './ResetCodeStep';
import { ResetDoneStep } from './ResetDoneStep';
import { ResetEmailStep } from './ResetEmailStep';
import { ResetNewStep } from './ResetNewStep';
import type { FatalCard } from './loginErrors';
import { SignInStep } from './SignInStep';
import { TenantStep } from './TenantStep';
import { useLoginRequests } from './useLoginRequests';
import { useLoginWindowEvents } from './useLoginWindowEvents';

function useInsideThemeProvider(): boolean {
  try {
    useTheme();
    return true;
  } catch {
    return false;
  }
}

/** The root view of the `login` window. */
export function LoginWindow() {
  if (useInsideThemeProvider()) return <LoginView />;
  return (
    <ThemeProvider variant="dialog">
      <LoginView />
    </ThemeProvider>
  );
}

function LoginView() {
  const [state, dispatch] = useReducer(loginReducer, null, () => initialLoginState(lastWorkspaceStore.lastWorkspace()));
  const inviteInProgress = useLoginWindowEvents(dispatch);
  const host = loginHost(state);
  const requests = useLoginRequests(state, host, dispatch);

  const endInvite = () => {
    inviteInProgress.current = false;
  };
  const leaveInvite = (card: FatalCard) => {
    endInvite();
    dispatch({ type: 'inviteLeft', card });
  };
  const inviteDone = (doneHost: string, doneEmail: string) => {
    endInvite();
    dispatch({ type: 'inviteDone', host: doneHost, email: doneEmail });
  };

  let view: ReactNode;
  switch (state.step) {
    case 'tenant':
      view = <TenantStep workspace={state.workspace} lastWorkspace={state.lastWorkspace} dispatch={dispatch} />;
      break;
    case 'login':
      view = <SignInStep state={state} host={host} dispatch={dispatch} onSignIn={requests.signIn} />;
      break;
    case 'reset-email':
      view = <ResetEmailStep state={state} dispatch={dispatch} onSend={requests.sendResetCode} />;
      break;
    case 'reset-code':
      view = (
        <ResetCodeStep
          email={state.resetEmail.trim()}
          host={host}
          onTicket={(ticket) => dispatch({ type: 'resetTicket', ticket })}
          onBack={() => dispatch({ type: 'go', step: 'reset-email' })}
        />
      );
      break;
    case 'reset-new':
      view = <ResetNewStep state={state} dispatch={dispatch} onUpdate={requests.updatePassword} />;
      break;
    case 'reset-done':
      view = <ResetDoneStep dispatch={dispatch} />;
      break;
    case 'reset-admin':
      view = <ResetAdminStep dispatch={dispatch} />;
      break;
    case 'invite':
      view = state.invite ? (
        <InvitePanel
          key={`${state.invite.slug}|${state.invite.token}`}
          slug={state.invite.slug}
          token={state.invite.token}
          onExit={leaveInvite}
          onDone={inviteDone}
        />
      ) : null;
      break;
  }
  return <LoginFrame step={state.step}>{view}</LoginFrame>;
}
