import { describe, expect, it } from 'vitest';
import { initialLoginState, loginHost, loginReducer, type LoginAction, type LoginState } from './loginReducer';

const start = initialLoginState(null);
const at = (step: LoginState['step'], more: Partial<LoginState> = {}): LoginState => ({ ...start, step, ...more });
const failed = (step: LoginState['step'], more: Partial<LoginState> = {}) => at(step, { error: 'Hata', ...more });
const invite = { slug: 'beta.example.com', token: 'tok/1' };

describe('loginReducer', () => {
  it.each<[string, LoginState, LoginAction, Partial<LoginState>]>([
    // Forward through the steps.
    [
      'a typed workspace leads to the sign-in',
      start,
      { type: 'chooseWorkspace', workspace: 'acme' },
      { step: 'login', workspace: 'acme' },
    ],
    [
      'the last workspace leads to the sign-in',
      initialLoginState('acme.example.com'),
      { type: 'chooseLastWorkspace' },
      { step: 'login', workspace: 'acme.example.com' },
    ],
    [
      'a forgotten password carries the e-mail into the reset',
      at('login', { email: 'ali@acme.test' }),
      { type: 'forgotPassword' },
      { step: 'reset-email', resetEmail: 'ali@acme.test' },
    ],
    [
      'a workspace that resets through its administrator says so instead',
      at('login', { resetMode: 'admin' }),
      { type: 'forgotPassword' },
      { step: 'reset-admin' },
    ],
    [
      'a verified code keeps its ticket',
      at('reset-code'),
      { type: 'resetTicket', ticket: 'tk-1' },
      { step: 'reset-new', resetTicket: 'tk-1' },
    ],
    [
      'the finished reset forgets both passwords',
      at('reset-done', { password: 'eski', newPassword: 'Abcdefg1' }),
      { type: 'resetFinished' },
      { step: 'login', password: '', newPassword: '' },
    ],
    // The back paths, each leaving the failure of the step it leaves behind.
    ['back from the sign-in', failed('login'), { type: 'go', step: 'tenant' }, { step: 'tenant', error: null }],
    [
      'back from the reset e-mail',
      failed('reset-email'),
      { type: 'go', step: 'login' },
      { step: 'login', error: null },
    ],
    [
      'back from the new password',
      failed('reset-new'),
      { type: 'go', step: 'reset-code' },
      { step: 'reset-code', error: null },
    ],
    // Requests and their failures.
    [
      'a request starts busy and clears the failure',
      failed('login'),
      { type: 'requestStarted' },
      { busy: true, error: null },
    ],
    [
      'a failure stays on its step',
      at('login', { busy: true }),
      { type: 'failed', error: 'Hata' },
      { step: 'login', busy: true, error: 'Hata' },
    ],
    [
      'a request ends idle and keeps its failure',
      failed('login', { busy: true }),
      { type: 'requestEnded' },
      { busy: false, error: 'Hata' },
    ],
    // Invitations.
    [
      'an invitation interrupts any step',
      failed('reset-new'),
      { type: 'inviteArrived', invite },
      { step: 'invite', invite, error: null },
    ],
    [
      'a used invitation leads to the sign-in of its workspace',
      at('invite', { invite }),
      { type: 'inviteLeft', card: 'used' },
      { step: 'login', invite: null, workspace: 'beta.example.com' },
    ],
    [
      'an expired invitation leads back to the workspace',
      at('invite', { invite, workspace: 'acme' }),
      { type: 'inviteLeft', card: 'expired' },
      { step: 'tenant', invite: null, workspace: 'acme' },
    ],
    [
      'an accepted invitation signs in to its workspace with its e-mail',
      at('invite', { invite }),
      { type: 'inviteDone', host: 'beta.example.com', email: 'yeni@beta.test' },
      {
        step: 'login',
        invite: null,
        workspace: 'beta.example.com',
        lastWorkspace: 'beta.example.com',
        email: 'yeni@beta.test',
      },
    ],
    [
      'an accepted invitation without an e-mail keeps the typed one',
      at('invite', { invite, email: 'ali@acme.test' }),
      { type: 'inviteDone', host: 'beta.example.com', email: '' },
      { step: 'login', invite: null, workspace: 'beta.example.com', lastWorkspace: 'beta.example.com' },
    ],
    // Typing.
    [
      'typing changes only its field',
      at('login'),
      { type: 'edit', field: 'email', value: 'a@b' },
      { step: 'login', email: 'a@b' },
    ],
    ['the password shows and hides', at('login'), { type: 'togglePassword' }, { passwordShown: true }],
  ])('%s', (_, before, action, changed) => {
    const after = loginReducer(before, action);
    expect(after).toEqual({ ...before, ...changed });
    expect(after).not.toBe(before);
  });

  it.each([
    [
      'the typed workspace, trimmed',
      { workspace: '  acme.example.com ', lastWorkspace: 'beta.example.com' },
      'acme.example.com',
    ],
    ['the last workspace when nothing is typed', { lastWorkspace: 'beta.example.com' }, 'beta.example.com'],
    ['nothing when neither is given', {}, ''],
  ])('sends requests to %s', (_, more, host) => {
    expect(loginHost({ ...start, ...more })).toBe(host);
  });
});
