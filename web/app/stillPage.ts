// Test build only: a page that holds still for the screenshot comparison. When the test has
// stored a moment under STILL_KEY, the page's clock stands at that moment (dates, "today" and
// call timers read the same on every run), and carets, animations and transitions are drawn at
// their resting state, so two runs of the same window give the same pixels.
export const STILL_KEY = 'varnela.test.still';

const RESTING_RULES =
  '*, *::before, *::after { caret-color: transparent !important; animation-duration: 0s !important;' +
  ' animation-delay: 0s !important; animation-iteration-count: 1 !important;' +
  ' transition-duration: 0s !important; transition-delay: 0s !important; }';

/** Stops the clock and the motion of the page when the test asked for it; otherwise does nothing. */
export function holdStillWhenAsked(): void {
  let stored: { at?: unknown } | null = null;
  try {
    stored = JSON.parse(localStorage.getItem(STILL_KEY) ?? 'null') as { at?: unknown } | null;
  } catch {
    return;
  }
  const at = typeof stored?.at === 'string' ? Date.parse(stored.at) : NaN;
  if (Number.isNaN(at)) return;
  stopClockAt(at);
  const style = document.createElement('style');
  style.textContent = RESTING_RULES;
  document.head.appendChild(style);
}

function stopClockAt(at: number): void {
  const RealDate = Date;
  // The page's Date, standing still at `at`: made without arguments it is that moment, called as a
  // function it gives that moment's text, and Date.now() gives it; everything else is Date's own.
  globalThis.Date = new Proxy(RealDate, {
    construct: (target, args, newTarget) => Reflect.construct(target, args.length ? args : [at], newTarget),
    apply: () => new RealDate(at).toString(),
    get: (target, key, receiver) => (key === 'now' ? () => at : Reflect.get(target, key, receiver)),
  });
}
