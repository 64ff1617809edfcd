import { describe, expect, it, vi } from 'vitest';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { chatDeepLink, listenDeepLinks, parseDeepLink, type DeepLink } from '.';

describe('parseDeepLink', () => {
  it.each([
    ['varnela://chat/c_1', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat/c1/42', { kind: 'chat', convId: 'c1', seq: 42 }],
    ['varnela://chat/c_1/42?x=1#y', { kind: 'chat', convId: 'c_1', seq: 42 }],
    ['varnela://chat//c_1//0', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat//c1/', { kind: 'chat', convId: 'c1' }],
    ['varnela://chat/c1/-3', { kind: 'chat', convId: 'c1' }],
    ['varnela://chat/c_1/1.5', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat/c1/x', { kind: 'chat', convId: 'c1' }],
    ['varnela://chat/c1/1e3', { kind: 'chat', convId: 'c1', seq: 1000 }],
    ['varnela://chat/c1/1e400', { kind: 'chat', convId: 'c1' }],
    ['varnela://chat/c1/9007199254740993', { kind: 'chat', convId: 'c1' }],
    ['varnela://calls', { kind: 'calls' }],
    ['varnela://calls/anything', { kind: 'calls' }],
    ['varnela://task/c_1/t_2/extra', { kind: 'task', convId: 'c_1', taskId: 't_2' }],
    ['varnela://invite/acme/tok', { kind: 'invite', slug: 'acme', token: 'tok' }],
    ['varnela://invite/acme/tok%2Bx?utm=1', { kind: 'invite', slug: 'acme', token: 'tok+x' }],
    ['varnela://invite/acme.varnela.test/tok', { kind: 'invite', slug: 'acme.varnela.test', token: 'tok' }],
  ])('%s', (text, link) => expect(parseDeepLink(text)).toEqual(link));

  // Links from outside are refused before anything opens: another scheme or kind, a missing id,
  // or an id that could change the path, query or host it is put into.
  it.each([
    'VARNELA://chat/c_1',
    'varnela:chat/c_1',
    'https://chat/c_1',
    'varnela://',
    'varnela://chat',
    'varnela://Chat/c_1',
    'varnela://task/c_1',
    'varnela://invite/acme',
    'varnela://chat/%E0%A4%A',
    'varnela://chat/a%2Fb+c',
    'varnela://chat/..',
    'varnela://chat/%2E%2E/1',
    'varnela://chat/c1%3Fx%3D1',
    'varnela://chat/c%201',
    'varnela://chat/c%00',
    `varnela://chat/${'c'.repeat(129)}`,
    'varnela://task/c1/..%2F..%2Fadmin',
    'varnela://task/c1/t%23x',
    'varnela://invite/evil.example.com%2F..%2Fx/tok',
    'varnela://invite/acme/tok%0Aheader',
    'varnela://invite/acme/%3Cscript%3E',
    42,
    null,
  ])('no destination in %s', (text) => expect(parseDeepLink(text)).toBeNull());

  it('builds the chat link that it reads back', () => {
    expect(parseDeepLink(chatDeepLink('c_9'))).toEqual({ kind: 'chat', convId: 'c_9' });
  });
});

describe('listenDeepLinks', () => {
  it.each([
    ['is taken', null],
    ['is taken once when the start links name it too', ['varnela://chat/c_9']],
  ])('a link that comes while the start links are read %s', async (_name, start) => {
    const backend = createTestBackend({ label: 'main' });
    setBackend(backend);
    let answer: () => void = () => {};
    backend.handle('plugin:deep-link|get_current', () => new Promise((r) => (answer = () => r(start))));
    const taken: DeepLink[] = [];
    const listening = listenDeepLinks((link) => taken.push(link));
    await vi.waitFor(() => expect(backend.callsTo('plugin:deep-link|get_current')).toHaveLength(1));
    backend.bus.emitNative('deep-link', 'varnela://chat/c_9', 'main');
    answer();
    const stop = await listening;
    backend.bus.emitNative('deep-link', 'varnela://calls', 'main');
    await vi.waitFor(() => expect(taken).toEqual([{ kind: 'chat', convId: 'c_9' }, { kind: 'calls' }]));
    stop();
  });
});
