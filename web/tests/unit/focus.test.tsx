// Keyboard focus in the shared components: modal dialogs hold focus and give it back, menus and
// tab rows follow the arrow keys, and a Tab press marks the page as moved by the keyboard.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { initI18n } from '../../i18n';
import { ThemeProvider } from '../../ui/theme';
import {
  CallFrame,
  ContextMenu,
  Modal,
  useFocusReturn,
  usePanelFocus,
  useMenuKeys,
  useTabKeys,
} from '../../ui/components';

beforeAll(async () => {
  setBackend(createTestBackend({ label: 'main', handlers: { settings_set: () => null } }));
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

afterEach(() => cleanup());

const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
const tab = (shift = false) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

// A window with a button that opens a modal of two buttons, and a button behind it.
function WithModal(props: { inner?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <ThemeProvider>
      <button onClick={() => setOpen(true)}>aç</button>
      <button>arkadaki</button>
      {open && (
        <Modal onClose={() => setOpen(false)} label="pencere">
          {props.inner !== false && (
            <>
              <button>bir</button>
              <button>iki</button>
            </>
          )}
          <button onClick={() => setOpen(false)}>kapat</button>
        </Modal>
      )}
    </ThemeProvider>
  );
}

describe('modal dialogs', () => {
  it('Tab and Shift+Tab cycle inside the card and never reach the window behind', () => {
    render(<WithModal />);
    const opener = screen.getByText('aç');
    opener.focus();
    fireEvent.click(opener);
    // Focus moves into the dialog when it opens.
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    screen.getByText('kapat').focus();
    tab();
    expect(focused()).toBe('bir');
    tab(true);
    expect(focused()).toBe('kapat');
    // Focus that strays behind the veil comes back to the dialog.
    act(() => screen.getByText('arkadaki').focus());
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
  });

  it('closing gives focus back to what held it before the dialog opened', () => {
    render(<WithModal />);
    const opener = screen.getByText('aç');
    opener.focus();
    fireEvent.click(opener);
    screen.getByText('iki').focus();
    fireEvent.click(screen.getByText('kapat'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('a context menu gives focus back when it closes', () => {
    function WithMenu() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>menü</button>
          {open && (
            <ContextMenu position={{ x: 0, y: 0 }} onClose={() => setOpen(false)}>
              <div role="menuitem" tabIndex={0}>
                bir
              </div>
            </ContextMenu>
          )}
        </>
      );
    }
    render(<WithMenu />);
    const opener = screen.getByText('menü');
    opener.focus();
    fireEvent.click(opener);
    expect(focused()).toBe('bir');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('side panels', () => {
  function Panel() {
    const box = useRef<HTMLElement>(null);
    const heading = useRef<HTMLHeadingElement>(null);
    useFocusReturn(box);
    usePanelFocus(box, heading);
    return (
      <aside ref={box}>
        <h2 ref={heading} tabIndex={-1}>
          başlık
        </h2>
        <button>düğme</button>
      </aside>
    );
  }
  function WithPanel() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(!open)}>ayrıntılar</button>
        {open && <Panel />}
      </>
    );
  }

  it('a panel takes focus on its heading when it opens, and gives it back when it closes', () => {
    render(<WithPanel />);
    const opener = screen.getByText('ayrıntılar');
    opener.focus();
    fireEvent.click(opener);
    expect(focused()).toBe('başlık');
    screen.getByText('düğme').focus();
    fireEvent.click(opener);
    expect(screen.queryByText('başlık')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('arrow keys', () => {
  function Menu() {
    const keys = useMenuKeys<HTMLDivElement>();
    return (
      <div role="menu" ref={keys.ref} onKeyDown={keys.onKeyDown}>
        {['bir', 'iki', 'üç'].map((name) => (
          <div key={name} role="menuitem" tabIndex={0}>
            {name}
          </div>
        ))}
        <div role="menuitemcheckbox" tabIndex={0} aria-checked="false">
          dört
        </div>
      </div>
    );
  }

  it.each([
    ['ArrowDown', 'bir', 'iki'],
    ['ArrowDown', 'dört', 'bir'],
    ['ArrowUp', 'bir', 'dört'],
    ['ArrowUp', 'üç', 'iki'],
    ['Home', 'üç', 'bir'],
    ['End', 'bir', 'dört'],
  ])('in a menu, %s from %s goes to %s', (key, from, to) => {
    render(<Menu />);
    // The first entry takes focus when the menu opens.
    expect(focused()).toBe('bir');
    screen.getByText(from).focus();
    fireEvent.keyDown(document.activeElement!, { key });
    expect(focused()).toBe(to);
  });

  // A menu opened from a button between two others, as the rail's avatar opens its menu.
  function OpenedMenu() {
    const [open, setOpen] = useState(false);
    function Entries() {
      const keys = useMenuKeys<HTMLDivElement>(true, () => setOpen(false));
      return (
        <div role="menu" ref={keys.ref} onKeyDown={keys.onKeyDown}>
          {['bir', 'iki', 'üç'].map((name) => (
            <div key={name} role="menuitem" tabIndex={0}>
              {name}
            </div>
          ))}
        </div>
      );
    }
    return (
      <>
        <button>önce</button>
        <button onClick={() => setOpen(true)}>avatar</button>
        <button>sonra</button>
        {open && <Entries />}
      </>
    );
  }
  const openMenu = () => {
    render(<OpenedMenu />);
    const opener = screen.getByText('avatar');
    opener.focus();
    fireEvent.click(opener);
  };
  const tabStops = () => screen.getAllByRole('menuitem').map((el) => el.tabIndex);

  it('only the current entry of a menu is a Tab stop', () => {
    openMenu();
    expect(tabStops()).toEqual([0, -1, -1]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('üç');
    expect(tabStops()).toEqual([-1, -1, 0]);
  });

  it.each([
    [false, 'sonra'],
    [true, 'önce'],
  ])('Tab (shift %s) closes the menu and moves on from its opener to %s', (shift, to) => {
    openMenu();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    tab(shift);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(focused()).toBe(to);
  });

  function Tabs() {
    const [tabKey, setTab] = useState('a');
    const keys = useTabKeys(['a', 'b', 'c'], tabKey, setTab);
    return (
      <div role="tablist" onKeyDown={keys.onKeyDown} ref={keys.ref}>
        {['a', 'b', 'c'].map((k) => (
          <span key={k} role="tab" aria-selected={k === tabKey} onClick={() => setTab(k)} {...keys.tabProps(k)}>
            {k}
          </span>
        ))}
      </div>
    );
  }

  it.each([
    ['ArrowRight', 'a', 'b'],
    ['ArrowRight', 'c', 'a'],
    ['ArrowLeft', 'a', 'c'],
    ['End', 'a', 'c'],
    ['Home', 'c', 'a'],
  ])('in a tab row, %s from %s selects and focuses %s', (key, from, to) => {
    render(<Tabs />);
    act(() => {
      screen.getByText(from).focus();
      fireEvent.click(screen.getByText(from));
    });
    fireEvent.keyDown(document.activeElement!, { key });
    expect(focused()).toBe(to);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe(to);
    // Only the selected tab is a Tab stop.
    expect(screen.getAllByRole('tab').map((el) => el.tabIndex)).toEqual(
      ['a', 'b', 'c'].map((k) => (k === to ? 0 : -1)),
    );
  });
});

describe('keyboard focus mark', () => {
  it('a Tab press marks the page root until the next pointer press', () => {
    render(<ThemeProvider>x</ThemeProvider>);
    const root = document.documentElement;
    fireEvent.pointerDown(document.body);
    expect(root.hasAttribute('data-keyboard-focus')).toBe(false);
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(root.hasAttribute('data-keyboard-focus')).toBe(true);
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(root.hasAttribute('data-keyboard-focus')).toBe(true);
    fireEvent.pointerDown(document.body);
    expect(root.hasAttribute('data-keyboard-focus')).toBe(false);
  });
});

describe('landmarks', () => {
  it('the frame of the call windows is their main landmark', () => {
    render(<CallFrame radius={18}>arama</CallFrame>);
    expect(screen.getByRole('main').textContent).toBe('arama');
  });
});
