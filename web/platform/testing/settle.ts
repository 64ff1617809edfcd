// For unit tests: waits until the test backend has registered the listeners asked for so far
// (it registers after a timer, as the shell does after its round trip), with real or fake timers.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

/** Lets pending listener registrations of the test backend complete, inside act. */
export async function listenersRegistered(): Promise<void> {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
