import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildInOnePass, jsonTextInSlices, LONG_TEXT_CHARS, SLICE_MS, type LargeArgs } from './sliced-json';
import type { SenderAnswer, SenderRequest } from './command-sender.worker';

// The text of a large command, built in parts with its long texts named by reference, and put
// back together by the sender worker: what reaches the shell must be the record itself.

type Scope = { onmessage: ((event: { data: SenderRequest }) => void) | null; postMessage: (answer: SenderAnswer) => void };
const scope = self as unknown as Scope;
let bodies: (string | Blob)[];
let types: (string | undefined)[];
let answers: SenderAnswer[];

beforeEach(async () => {
  bodies = [];
  types = [];
  answers = [];
  vi.stubGlobal('fetch', vi.fn(async (_url: string, init: { body: string | Blob; headers?: Record<string, string> }) => {
    bodies.push(init.body);
    types.push(init.headers?.['Content-Type']);
    return new Response('null', { status: 200 });
  }));
  scope.postMessage = (answer) => answers.push(answer);
  vi.resetModules();
  await import('./command-sender.worker');
});

afterEach(() => vi.unstubAllGlobals());

/** Sends `args` as the page does, with references that live for one call of `lane`. */
async function sendThroughWorker(id: number, lane: string, args: LargeArgs, known: Map<string, number>): Promise<void> {
  const post = (request: SenderRequest) => scope.onmessage!({ data: request });
  let next = Math.max(0, ...known.values()) + 1;
  await jsonTextInSlices(args, (part) => post({ id, part }), (text) => {
    let ref = known.get(text);
    if (ref === undefined) {
      ref = next++;
      known.set(text, ref);
      post({ lane, ref, text: JSON.stringify(text) });
    }
    return `\u0000${ref}\u0000`;
  });
  post({ id, lane, drop: [], url: 'ipc://localhost/save_playlist' });
  await vi.waitFor(() => expect(answers.some((a) => a.id === id)).toBe(true));
}

describe('large command texts', () => {
  const picture = 'data:image/jpeg;base64,' + 'Q'.repeat(LONG_TEXT_CHARS);
  const record = {
    id: 'p',
    // A name of the very shape of a reference, and characters JSON escapes.
    name: '\u00001\u0000',
    tracks: [
      { id: 'a', title: 'Quote " and \\ backslash', imageBase64: picture, playHistory: [] },
      { id: 'b', title: 'é 🎧 \u2028', imageBase64: picture, trackUrl: undefined },
      { id: 'c', title: 'plain', imageBase64: 'x'.repeat(LONG_TEXT_CHARS - 1) },
    ],
  };
  const args: LargeArgs = { outer: 'playlist', record, listKey: 'tracks', rest: { path: '/sets/\u00002\u0000.json' } };
  const expected = JSON.parse(JSON.stringify({ playlist: record, path: '/sets/\u00002\u0000.json' }));

  it('reach the shell as the record itself, the first call and a later one naming texts sent before', async () => {
    const known = new Map<string, number>();
    await sendThroughWorker(1, 'save_playlist', args, known);
    await sendThroughWorker(2, 'save_playlist', args, known);
    expect(bodies.map((body) => JSON.parse(body as string))).toEqual([expected, expected]);
    expect(types).toEqual([undefined, undefined]);
    expect(answers.map((a) => a.ok)).toEqual([true, true]);
  });

  it('a reference the worker does not know fails the call; nothing is sent', async () => {
    const known = new Map([[picture, 41]]);
    await sendThroughWorker(3, 'save_autosave', args, known);
    expect(bodies).toEqual([]);
    expect(answers[0].failure).toMatch(/nothing was written/);
  });
});

describe('a file sent whole', () => {
  it('reaches the shell as the file\'s bytes, read in the worker and marked as such', async () => {
    const file = new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], { type: 'image/jpeg' });
    scope.onmessage!({ data: { id: 7, url: 'ipc://localhost/picture_from_file', file } });
    await vi.waitFor(() => expect(answers).toEqual([{ id: 7, ok: true, text: 'null' }]));
    expect([bodies, types]).toEqual([[new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], ['application/octet-stream']]);
  });
});

describe('a close switching the builds to one pass', () => {
  afterEach(() => {
    buildInOnePass(false);
    vi.restoreAllMocks();
  });

  it('ends the build under way without giving the thread back again, and builds every later one in one pass', async () => {
    // Each item takes a whole slice: a sliced build gives the thread back after every one.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += SLICE_MS));
    const record = { id: 'p', tracks: Array.from({ length: 50 }, (_, i) => ({ id: `t${i}` })) };
    const args: LargeArgs = { outer: 'playlist', record, listKey: 'tracks', rest: {} };
    const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
    let text = '';
    let built = false;
    const building = jsonTextInSlices(args, (part) => (text += part)).then(() => (built = true));
    await nextTask();
    expect(built).toBe(false);
    buildInOnePass(true);
    await nextTask();
    expect(built).toBe(true);
    await building;
    expect(JSON.parse(text)).toEqual({ playlist: record });

    const later = vi.spyOn(globalThis, 'setTimeout');
    await jsonTextInSlices(args, () => undefined);
    expect(later).not.toHaveBeenCalled();
  });
});

