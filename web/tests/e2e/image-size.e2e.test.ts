// The natural size of a picture chosen for upload, read by Chromium's own decoder: the unit tests'
// environment decodes no image at all, so only here can a decodable picture be told from a broken one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, startDevServer, type DevServer } from './harness';

let server: DevServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  server = await startDevServer();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${server.url}/tests/pages/components.html?lang=tr&theme=light&variant=app`);
  await page.waitForSelector('body[data-ready="1"]');
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** `imageSize` of a file made in the page: a canvas drawing, an SVG text, or plain bytes. */
const sizeOf = (kind: 'png' | 'svg' | 'broken' | 'jpeg', width = 0, height = 0) =>
  // A text, not a function: the test runner would rewrite a dynamic import in a function's body.
  page.evaluate(`(async () => {
    const { imageSize } = await import('/features/files/uploads.ts');
    const [k, w, h] = ${JSON.stringify([kind, width, height])};
    let blob;
    if (k === 'png' || k === 'jpeg') {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      canvas.getContext('2d').fillRect(0, 0, w, h);
      blob = await new Promise((r) => canvas.toBlob(r, 'image/' + k));
    } else if (k === 'svg') {
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="' + h + '"></svg>';
      blob = new Blob([svg], { type: 'image/svg+xml' });
    } else {
      blob = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4])], { type: 'image/png' });
    }
    return imageSize(new File([blob], 'x.' + k, { type: blob.type }));
  })()`);

describe('the size of a picture to upload', () => {
  it.each([
    ['a PNG', 'png', 30, 20, { width: 30, height: 20 }],
    ['a JPEG', 'jpeg', 641, 1, { width: 641, height: 1 }],
    ['an SVG with its own size', 'svg', 48, 96, { width: 48, height: 96 }],
    ['bytes that decode to no picture', 'broken', 0, 0, {}],
  ] as const)('%s', async (_, kind, width, height, size) => {
    expect(await sizeOf(kind, width, height)).toEqual(size);
  });
});
