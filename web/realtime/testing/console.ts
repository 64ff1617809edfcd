// Keeps the core's log lines out of the test output and lets a test read them.
import { vi } from 'vitest';

export interface CapturedConsole {
  lines: string[];
  has(text: string): boolean;
}

export function captureConsole(): CapturedConsole {
  const lines: string[] = [];
  const keep = (...args: unknown[]) => {
    lines.push(
      args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '),
    );
  };
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(keep);
  return { lines, has: (text) => lines.some((l) => l.includes(text)) };
}
