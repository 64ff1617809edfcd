import { describe, expect, it } from 'vitest';
import { chatDeepLink, parseDeepLink } from '.';

describe('parseDeepLink', () => {
  it.each([
    ['varnela://chat/c_1', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat/c_1/42?x=1#y', { kind: 'chat', convId: 'c_1', seq: 42 }],
    ['varnela://chat//c_1//0', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat/c_1/1.5', { kind: 'chat', convId: 'c_1' }],
    ['varnela://chat/a%2Fb+c', { kind: 'chat', convId: 'a/b+c' }],
    ['varnela://calls', { kind: 'calls' }],
    ['varnela://task/c_1/t_2/extra', { kind: 'task', convId: 'c_1', taskId: 't_2' }],
    ['varnela://invite/acme/tok', { kind: 'invite', slug: 'acme', token: 'tok' }],
  ])('%s', (text, link) => expect(parseDeepLink(text)).toEqual(link));

  it.each([
    'VARNELA://chat/c_1',
    'varnela:chat/c_1',
    'varnela://',
    'varnela://chat',
    'varnela://Chat/c_1',
    'varnela://task/c_1',
    'varnela://invite/acme',
    'varnela://chat/%E0%A4%A',
    42,
    null,
  ])('no destination in %s', (text) => expect(parseDeepLink(text)).toBeNull());

  it('builds the chat link that it reads back', () => {
    expect(parseDeepLink(chatDeepLink('c_9'))).toEqual({ kind: 'chat', convId: 'c_9' });
  });
});
