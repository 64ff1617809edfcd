import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getState, setChatSearch, setState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, signedInStore } from '../../conversations/testSupport';
import { ChatView } from './ChatView';

beforeEach(async () => {
  await signedInStore({ chats: [chat()], sel: null });
});
afterEach(() => cleanup());

describe('the centre without a selected chat', () => {
  it('shows the search bar when it opens, searching all chats', () => {
    render(
      <ThemeProvider variant="app">
        <ChatView chat={null} />
      </ThemeProvider>,
    );
    expect(screen.queryByPlaceholderText('Tüm sohbetlerde ara')).toBeNull();
    act(() => setChatSearch(''));
    expect(getState().searchScope).toBe('global');
    expect(screen.getByPlaceholderText('Tüm sohbetlerde ara')).toBeTruthy();
    expect(screen.getByTestId('no-chat')).toBeTruthy();
  });

  it('opening the bar with a chat selected searches that chat', () => {
    setState({ sel: 'c1', searchScope: 'global' });
    setChatSearch('');
    expect(getState().searchScope).toBe('chat');
  });
});
