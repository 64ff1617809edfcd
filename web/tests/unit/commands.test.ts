// The typed command and event maps: the compiler refuses a wrong name, a missing or misspelt key,
// a wrong type and a wrong reply (the @ts-expect-error lines fail the type check when it does not),
// and the table names exactly the program's 57 commands.
import { describe, expect, it } from 'vitest';
import { NATIVE_COMMAND_NAMES } from '../../platform/commands';
import { maySend } from '../../platform/events';
import { invoke, invokeRaw, setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { emitAll, listenPayload } from '../../platform/windows';

describe('command map', () => {
  it('names the 57 commands once each', () => {
    expect(NATIVE_COMMAND_NAMES).toHaveLength(57);
    expect(new Set(NATIVE_COMMAND_NAMES).size).toBe(57);
  });

  it('checks names, keys, types and replies at compile time', async () => {
    setBackend(createTestBackend({ label: 'main', handlers: { secret_get: () => 'v', idle_ms: () => 5 } }));
    const secret: string | null = await invoke('secret_get', { key: 'session' });
    const idle: number = await invoke('idle_ms');
    expect([secret, idle]).toEqual(['v', 5]);
    const never = async () => {
      // @ts-expect-error an unknown command
      await invoke('secret_gett', { key: 'k' });
      // @ts-expect-error a misspelt key
      await invoke('msgdb_range', { convID: 'c', fromSeq: 1, toSeq: 2 });
      // @ts-expect-error a required key left out
      await invoke('msgdb_search', { matchQ: '"a*"', limit: 10 });
      // @ts-expect-error a wrong type
      await invoke('api_fetch', { method: 'GET', url: 'https://x.test', headers: {}, followRedirects: 'yes' });
      // @ts-expect-error the reply is a text or null, not a number
      const n: number = await invoke('settings_get');
      // @ts-expect-error a raw command takes its parameters as headers
      await invokeRaw('upload_to_url', new Uint8Array(), { 'x-up-url': 'https://x.test' });
      // @ts-expect-error a JSON command is not a raw one
      await invokeRaw('secret_get', new Uint8Array(), {});
      // @ts-expect-error an event's payload has its own shape
      emitAll('auth:changed', { authed: 'yes' });
      // @ts-expect-error an unknown event
      await listenPayload('auth:chnged', () => {});
      return n;
    };
    expect(typeof never).toBe('function');
  });
});

describe('event senders', () => {
  it.each([
    ['auth:invite-logout', 'login', true],
    ['auth:invite-logout', 'main', false],
    ['auth:wiped', 'main', true],
    ['auth:wiped', 'settings', false],
    ['call:cmd', 'call-compact', true],
    ['call:cmd', 'settings', false],
    ['rtc:out', 'call-video', true],
    ['rtc:out', 'call-toast', false],
    ['tray:action', 'native', true],
    ['tray:action', 'main', false],
  ] as const)('%s from %s: %s', (event, source, allowed) => {
    expect(maySend(event, source)).toBe(allowed);
  });
});
