import { cleanup, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useHoverMarks } from './hoverMarks';

function List() {
  const box = useRef<HTMLDivElement>(null);
  useHoverMarks(box);
  return (
    <div ref={box} data-testid="list">
      <div data-testid="scroller" style={{ overflow: 'auto' }}>
        {['a', 'b'].map((id) => (
          <div key={id} className="msgRow" data-testid={id}>
            <span className="selectable">metin {id}</span>
            <span className="msgTools" />
          </div>
        ))}
      </div>
    </div>
  );
}

afterEach(() => cleanup());

function rig() {
  const view = render(<List />);
  const el = (id: string) => view.getByTestId(id);
  const over = (id: string) => fireEvent.mouseOver(el(id).querySelector('.selectable')!);
  const marked = () => ['a', 'b'].filter((id) => el(id).classList.contains('hoverTools'));
  return { el, over, marked };
}

describe('hover marks of the message list', () => {
  it('follow the pointer, and go when it leaves the list or the list scrolls', () => {
    const { el, over, marked } = rig();
    over('a');
    expect(marked()).toEqual(['a']);
    over('b');
    expect(marked()).toEqual(['b']);
    fireEvent.mouseLeave(el('list'));
    expect(marked()).toEqual([]);
    over('a');
    fireEvent.scroll(el('scroller'));
    expect(marked()).toEqual([]);
  });

  it.each([
    ['a mouse press anywhere', () => fireEvent.mouseDown(document.body)],
    ['a document scroll', () => fireEvent.scroll(document)],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('a context menu in a message pauses them until %s', (_, resume) => {
    const { el, over, marked } = rig();
    over('b');
    fireEvent.contextMenu(el('b'));
    expect(marked()).toEqual([]);
    over('a');
    expect(marked()).toEqual([]);
    fireEvent.keyDown(document, { key: 'a' });
    over('b');
    expect(marked()).toEqual([]);
    resume();
    over('a');
    expect(marked()).toEqual(['a']);
  });

  it('a primary press on selectable text marks the list as selecting until the release', () => {
    const { el } = rig();
    const text = el('a').querySelector('.selectable')!;
    fireEvent.mouseDown(text, { button: 2 });
    expect(el('list').classList.contains('textSelecting')).toBe(false);
    fireEvent.mouseDown(el('a').querySelector('.msgTools')!, { button: 0 });
    expect(el('list').classList.contains('textSelecting')).toBe(false);
    fireEvent.mouseDown(text, { button: 0 });
    expect(el('list').classList.contains('textSelecting')).toBe(true);
    fireEvent.mouseUp(document.body);
    expect(el('list').classList.contains('textSelecting')).toBe(false);
  });
});
