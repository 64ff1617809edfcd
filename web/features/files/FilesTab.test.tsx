import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '../../ui/theme';
import { signedInStore } from '../../conversations/testSupport';
import { FilesTab } from './FilesTab';

const asked: Array<string | undefined> = [];
vi.mock('../../session', async (original) => {
  const real = await original<typeof import('../../session')>();
  return {
    ...real,
    api: {
      ...real.api,
      meFiles: vi.fn(async (_chip: string, _cursor: unknown, _n: number, query?: string) => {
        asked.push(query);
        return { items: [], nextCursor: null };
      }),
    },
  };
});

beforeEach(async () => {
  asked.length = 0;
  await signedInStore({});
});
afterEach(() => cleanup());

const searchField = () => document.querySelector<HTMLInputElement>('[data-qa="files-search"]')!;
const clearMark = () => document.querySelector<HTMLElement>('[data-qa="files-search-clear"]');
const showTab = () =>
  render(
    <ThemeProvider variant="app">
      <FilesTab />
    </ThemeProvider>,
  );

describe('the files search', () => {
  it.each([
    ['its clear mark', () => fireEvent.click(clearMark()!)],
    ['Escape', () => fireEvent.keyDown(searchField(), { key: 'Escape' })],
  ])('is emptied by %s, which shows only while there is text', (_, empty) => {
    showTab();
    const field = searchField();
    expect(clearMark()).toBeNull();
    fireEvent.change(field, { target: { value: 'arsiv' } });
    expect(clearMark()).not.toBeNull();
    empty();
    expect(field.value).toBe('');
    expect(clearMark()).toBeNull();
  });

  it('leaves the caret in the field after the mark emptied it', () => {
    showTab();
    const field = searchField();
    fireEvent.change(field, { target: { value: 'arsiv' } });
    fireEvent.click(clearMark()!);
    expect(document.activeElement).toBe(field);
  });
});
