// The names shown on a reaction's hover belong to the set of reactions shown now, whatever order
// the answers for earlier sets come back in.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { api } from '../../session';
import type { ViewMessage } from '../../store';
import { flush } from '../../conversations/testSupport';
import { Reactions } from './Reactions';

type Answer = Awaited<ReturnType<typeof api.messageReactions>>;

const message = (count: number): ViewMessage =>
  ({ id: 'm1', in: true, reactions: [{ emoji: '👍', count, mine: false }] }) as unknown as ViewMessage;
const names = (...who: string[]): Answer => ({ items: who.map((name) => ({ emoji: '👍', userId: name, name })) });
const panel = () => screen.getByTestId('reaction-names').textContent ?? '';

function heldReads() {
  const held: Array<(answer: Answer) => void> = [];
  vi.spyOn(api, 'messageReactions').mockImplementation(
    () => new Promise<Answer>((resolve) => held.push(resolve)) as never,
  );
  return held;
}

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the names of a reaction set that changed while they were asked', () => {
  it.each([
    ['stays on the chip', 'before', false, [0, 1]],
    ['stays on the chip', 'after', false, [1, 0]],
    ['enters the chip again', 'after', true, [1, 0]],
  ])('shows the names of the set now when the pointer %s and the older answer comes %s the newer', async (...row) => {
    const [, , reenter, order] = row;
    const held = heldReads();
    const view = render(<Reactions m={message(1)} convId="c1" />);
    const chip = () => document.querySelector('[data-qa="reaction-chip"]')!;
    fireEvent.mouseEnter(chip());
    await act(flush);
    // Cem reacts too while the first names are on their way.
    view.rerender(<Reactions m={message(2)} convId="c1" />);
    if (reenter) {
      fireEvent.mouseLeave(chip().parentElement!);
      fireEvent.mouseEnter(chip());
    }
    await act(flush);
    expect(held).toHaveLength(2);
    const answers = [names('Bora'), names('Bora', 'Cem')];
    for (const i of order) await act(async () => held[i](answers[i]));
    await act(flush);
    expect(panel()).toContain('Bora, Cem');
  });

  it('asks again for a set that came back to the same counts with other people', async () => {
    const held = heldReads();
    const view = render(<Reactions m={message(1)} convId="c1" />);
    const chip = () => document.querySelector('[data-qa="reaction-chip"]')!;
    fireEvent.mouseEnter(chip());
    await act(flush);
    // Bora's reaction is joined by Cem's and then taken back: one reaction again, Cem's.
    fireEvent.mouseLeave(chip().parentElement!);
    view.rerender(<Reactions m={message(2)} convId="c1" />);
    view.rerender(<Reactions m={message(1)} convId="c1" />);
    fireEvent.mouseEnter(chip());
    await act(flush);
    expect(held).toHaveLength(2);
    await act(async () => held[1](names('Cem')));
    await act(async () => held[0](names('Bora')));
    await act(flush);
    expect(panel()).toContain('Cem');
    expect(panel()).not.toContain('Bora');
  });
});
