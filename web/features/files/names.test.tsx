import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ViewMessage } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, mine, signedInStore } from '../../conversations/testSupport';
import { FileCard, VideoTile } from './Bubbles';

// "Fatura" + RIGHT-TO-LEFT OVERRIDE + "gpj.exe" is drawn "Faturaexe.jpg": an executable dressed as a picture.
const spoof = 'Fatura\u202Egpj.exe';
const file = (mime: string): ViewMessage =>
  mine(3, { id: 'm-f', file: { fileId: 'f-1', name: spoof, size: '12 KB', sizeBytes: 12_000, mime } });

beforeEach(async () => {
  await signedInStore({ chats: [chat()], sel: 'c1' });
});
afterEach(() => cleanup());

describe('file names with direction controls', () => {
  it.each([
    ['a file card', () => <FileCard m={file('application/octet-stream')} color="#345" />],
    ['a video tile', () => <VideoTile m={file('video/mp4')} color="#345" />],
  ])('%s shows the name without them, isolated from the text around it', (_, node) => {
    const { container } = render(<ThemeProvider variant="app">{node()}</ThemeProvider>);
    const names = [...container.querySelectorAll('bdi')].map((b) => b.textContent);
    expect(names).toEqual(['Faturagpj.exe']);
    expect(container.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/);
  });
});
