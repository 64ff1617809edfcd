import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ThemeProvider } from '../../ui/theme';
import { chat, signedInStore } from '../../conversations/testSupport';
import { AttachButton } from './AttachTray';

beforeEach(async () => {
  await signedInStore({ chats: [chat()], sel: 'c1' });
});
afterEach(() => cleanup());

describe('the attach menu', () => {
  it('closes on a press outside it, stays open on a press inside, and its button toggles it', () => {
    render(
      <ThemeProvider variant="app">
        <AttachButton convId="c1" />
        <div data-testid="elsewhere">başka yer</div>
      </ThemeProvider>,
    );
    const button = screen.getByTitle('Dosya ekle — veya pencereye sürükleyin');
    const press = (el: Element) => {
      fireEvent.mouseDown(el);
      fireEvent.mouseUp(el);
      fireEvent.click(el);
    };
    press(button);
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('menu').lastElementChild!);
    expect(screen.queryByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('elsewhere'));
    expect(screen.queryByRole('menu')).toBeNull();
    press(button);
    expect(screen.getByRole('menu')).toBeTruthy();
    press(button);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
