import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SenderAnswer, SenderRequest } from './command-sender.worker';
import { PART_BYTES } from './command-parts';
import { buildInOnePass, LONG_TEXT_CHARS, SLICE_MS, type LargeArgs } from './sliced-json';

// Commands with large arguments, sent as the window sends them: `invokeLarge` builds the
// text in slices and hands it to the real sender worker (here in a stand-in that runs the
// worker's module in this thread, its messages delivered in order and later, as a worker's
// are), which sends it to a small stand-in of the shell's command channel that takes calls
// whole or in parts. What reaches the shell must be the record itself.

type Scope = { onmessage: ((event: { data: SenderRequest }) => void) | null; postMessage: (answer: SenderAnswer) => void };
const scope = self as unknown as Scope;

interface ShellCall {
  cmd: string;
  args: unknown;
  parts: number;
}

let toWorker: SenderRequest[];
let requests: { url: string; bytes: number; type: string | undefined }[];
let shellCalls: ShellCall[];
/** What the shell answers a request: the default takes every call and answers null. */
let shellAnswer: (url: string, index: number) => Response | null;
let invokeLarge: typeof import('./bridge').invokeLarge;
let invokeWithFile: typeof import('./bridge').invokeWithFile;

/** Runs the worker's module in this thread; a message is a structured copy, delivered after the sender's task. */
class StandInWorker {
  onmessage: ((event: { data: SenderAnswer }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  constructor() {
    scope.postMessage = (answer) => queueMicrotask(() => this.onmessage?.({ data: structuredClone(answer) }));
  }
  postMessage(request: SenderRequest): void {
    toWorker.push(request);
    // A file crosses to a worker as the same file; this thread's clone cannot copy one.
    const { file, ...rest } = request;
    const copy: SenderRequest = { ...structuredClone(rest), ...(file === undefined ? {} : { file }) };
    queueMicrotask(() => scope.onmessage!({ data: copy }));
  }
  terminate(): void {}
}

// The shell's command channel: a call whole, or in parts in order, each naming its place.
function standInShell() {
  const unfinished = new Map<string, { bytes: Uint8Array<ArrayBuffer>[]; length: number; parts: number }>();
  return vi.fn(async (url: string, init: { body: Uint8Array | string; headers?: Record<string, string> }) => {
    const bytes = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : init.body;
    const type = init.headers?.['Content-Type'];
    requests.push({ url, bytes: bytes.byteLength, type });
    const answer = shellAnswer(url, requests.length - 1);
    if (answer !== null) return answer;
    const address = new URL(url);
    const cmd = decodeURIComponent(address.pathname.slice(1));
    let body = [new Uint8Array(bytes)];
    let parts = 1;
    if (address.search !== '') {
      const [key, at, size] = ['call', 'at', 'size'].map((name) => address.searchParams.get(name)!);
      const call = unfinished.get(key) ?? { bytes: [], length: 0, parts: 0 };
      expect(Number(at)).toBe(call.length);
      call.bytes.push(new Uint8Array(bytes));
      call.length += bytes.byteLength;
      call.parts += 1;
      if (call.length < Number(size)) {
        unfinished.set(key, call);
        return new Response('null', { status: 200 });
      }
      unfinished.delete(key);
      body = call.bytes;
      parts = call.parts;
    }
    const whole = new Uint8Array(await new Blob(body).arrayBuffer());
    // A file's bytes are the command's argument as they are.
    const args = type === 'application/octet-stream' ? whole : JSON.parse(new TextDecoder().decode(whole));
    shellCalls.push({ cmd, args, parts });
    return new Response('null', { status: 200 });
  });
}

beforeEach(async () => {
  toWorker = [];
  requests = [];
  shellCalls = [];
  shellAnswer = () => null;
  vi.stubGlobal('fetch', standInShell());
  vi.stubGlobal('Worker', StandInWorker);
  vi.resetModules();
  await import('./command-sender.worker');
  ({ invokeLarge, invokeWithFile } = await import('./bridge'));
  window.__TRACKLUME__ = { invoke: async () => null, listen: async () => async () => {}, commandUrl: 'ipc://localhost/' };
});

afterEach(() => {
  delete window.__TRACKLUME__;
  vi.unstubAllGlobals();
});

const picture = (n: number) => `data:image/jpeg;base64,${n}` + 'Q'.repeat(LONG_TEXT_CHARS);

function playlistArgs(tracks: object[], name = 'Set'): LargeArgs {
  return { outer: 'playlist', record: { id: 'p', name, tracks }, listKey: 'tracks', rest: { path: '/sets/set.json' } };
}

/** What `args` stand for: the record the shell must receive. */
const expected = (args: LargeArgs) => JSON.parse(JSON.stringify({ [args.outer]: args.record, ...args.rest }));

/** The long texts handed to the worker, each time one was. */
const textsHanded = () => toWorker.filter((r) => r.text !== undefined).map((r) => r.text);

describe('large commands', () => {
  it('reach the shell as the record itself, the first call and a later one naming texts sent before', async () => {
    const record = {
      id: 'p',
      // A name of the very shape of a reference, and characters JSON escapes.
      name: '\u00001\u0000',
      tracks: [
        { id: 'a', title: 'Quote " and \\ backslash', imageBase64: picture(1), playHistory: [] },
        { id: 'b', title: 'é 🎧 \u2028', imageBase64: picture(1), trackUrl: undefined },
        { id: 'c', title: 'plain', imageBase64: 'x'.repeat(LONG_TEXT_CHARS - 1) },
      ],
    };
    const args: LargeArgs = { outer: 'playlist', record, listKey: 'tracks', rest: { path: '/sets/\u00002\u0000.json' } };
    await invokeLarge('save_playlist', args);
    await invokeLarge('save_playlist', args);
    expect(shellCalls.map((c) => c.args)).toEqual([expected(args), expected(args)]);
    // The picture went to the worker once; the name of a reference's shape too, as a text apart.
    expect(textsHanded()).toEqual(['\u00001\u0000', picture(1)]);
  });

  // A title from a loaded or fetched set may hold anything, a reference's look included.
  it.each([
    ['ends like a reference', 'Intro "\u00001\u0000'],
    ['ends like one after an escaped quote', 'x\\"\u00002\u0000'],
    ['is shaped like one', '\u00001\u0000'],
    ['holds one in the middle', 'a\u00001\u0000b'],
  ])('a title that %s reaches the shell as written, with pictures and without', async (_what, title) => {
    const withPictures = playlistArgs([
      { id: 'a', title, imageBase64: picture(1) },
      { id: 'b', title: 'B', imageBase64: picture(2), [title]: 'a key of that shape' },
    ]);
    const without = playlistArgs([{ id: 'a', title }, { id: 'b', title: 'B', [title]: 'a key' }]);
    await invokeLarge('save_playlist', withPictures);
    await invokeLarge('save_autosave', without);
    expect(shellCalls.map((c) => c.args)).toEqual([expected(withPictures), expected(without)]);
  });

  it('hands each picture to the worker once whichever command sends it, and drops it once no call needs it', async () => {
    const before = playlistArgs([{ id: 'a', imageBase64: picture(1) }, { id: 'b', imageBase64: picture(2) }]);
    const after = playlistArgs([{ id: 'a', imageBase64: picture(3) }, { id: 'b', imageBase64: picture(2) }]);
    await invokeLarge('save_playlist', before);
    await invokeLarge('save_autosave', before);
    expect(textsHanded()).toEqual([picture(1), picture(2)]);
    const dropped = () => toWorker.flatMap((r) => r.drop ?? []);
    // The autosave's last call still names picture 1: it stays.
    await invokeLarge('save_playlist', after);
    expect(dropped()).toEqual([]);
    await invokeLarge('save_autosave', after);
    expect(dropped()).toEqual([1]);
    expect(textsHanded()).toEqual([picture(1), picture(2), picture(3)]);
    expect(shellCalls.map((c) => c.args)).toEqual([before, before, after, after].map(expected));
  });

  it('keeps the texts of two calls of one command built at the same time', async () => {
    // Every item ends a slice: the two builds take turns.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1000));
    const long = playlistArgs(Array.from({ length: 6 }, (_, i) => ({ id: `l${i}`, imageBase64: picture(10 + i) })), 'Long');
    const short = playlistArgs([{ id: 's', imageBase64: picture(20) }], 'Short');
    const first = invokeLarge('save_autosave', long);
    const second = invokeLarge('save_autosave', short);
    await Promise.all([first, second]);
    expect(shellCalls.map((c) => c.args)).toEqual([expected(short), expected(long)]);
  });

  it('sends a text of more than one part in parts, in order, and a small one whole', async () => {
    const big = playlistArgs(Array.from({ length: 300 }, (_, i) => ({ id: `t${i}`, imageBase64: picture(i) })));
    await invokeLarge('save_playlist', big);
    await invokeLarge('save_autosave', playlistArgs([{ id: 'a' }]));
    expect(shellCalls.map((c) => c.args)).toEqual([expected(big), expected(playlistArgs([{ id: 'a' }]))]);
    expect(shellCalls[0].parts).toBeGreaterThan(1);
    expect(shellCalls[1].parts).toBe(1);
    expect(Math.max(...requests.map((r) => r.bytes))).toBeLessThanOrEqual(PART_BYTES);
    expect(requests.at(-1)!.url).toBe('ipc://localhost/save_autosave');
  });

  it("ends a call at a part the shell refuses, with the shell's text", async () => {
    const refusal = 'Command save_playlist was not run: its arguments could not be read: a part came out of order';
    shellAnswer = (_url, index) => (index === 1 ? new Response(JSON.stringify(refusal), { status: 400 }) : null);
    const big = playlistArgs(Array.from({ length: 300 }, (_, i) => ({ id: `t${i}`, imageBase64: picture(i) })));
    await expect(invokeLarge('save_playlist', big)).rejects.toBe(refusal);
    expect(requests).toHaveLength(2);
    expect(shellCalls).toEqual([]);
  });

  it('a build that fails sends nothing and lets its texts go', async () => {
    const broken = playlistArgs([{ id: 'a', imageBase64: picture(1) }, { id: 'b', plays: 1n }]);
    await expect(invokeLarge('save_playlist', broken)).rejects.toMatch(/BigInt/);
    expect(requests).toEqual([]);
    expect(toWorker.at(-1)).toMatchObject({ cancel: true, drop: [1] });
  });

  it('a reference the worker does not hold fails the call; nothing is sent', async () => {
    const post = (request: SenderRequest) => scope.onmessage!({ data: request });
    const answers: SenderAnswer[] = [];
    scope.postMessage = (answer) => answers.push(answer);
    post({ id: 3, part: '{"playlist":{"tracks":[{"imageBase64":"\\u000041\\u0000"}]}}' });
    post({ id: 3, url: 'ipc://localhost/save_autosave' });
    expect(requests).toEqual([]);
    expect(answers).toEqual([{ id: 3, failure: expect.stringMatching(/nothing was written/) }]);
  });
});

describe('a file sent as its bytes', () => {
  it('reaches the shell as the bytes themselves, each request marked as such, in parts when larger than one', async () => {
    const small = new Uint8Array([0xff, 0xd8, 0xff, 0xe0]);
    const large = new Uint8Array(PART_BYTES + PART_BYTES / 2);
    for (let i = 0; i < large.length; i++) large[i] = (i * 7) & 0xff;
    await invokeWithFile('picture_from_file', new Blob([small], { type: 'image/jpeg' }));
    await invokeWithFile('picture_from_file', new Blob([large]));
    expect(shellCalls.map((c) => [c.cmd, c.parts])).toEqual([['picture_from_file', 1], ['picture_from_file', 2]]);
    expect(shellCalls[0].args).toEqual(small);
    // Compared as bytes at once: an element-wise comparison of 1.5 MB takes seconds.
    expect(Buffer.compare(shellCalls[1].args as Uint8Array, large)).toBe(0);
    expect(requests.map((r) => r.type)).toEqual(Array(3).fill('application/octet-stream'));
  });
});

describe('a close switching the builds to one pass', () => {
  afterEach(() => {
    buildInOnePass(false);
    vi.restoreAllMocks();
  });

  it('ends the build under way without giving the thread back again, and builds every later one in one pass', async () => {
    // The times the page's thread is given back, through the builder's message channel.
    let yields = 0;
    const Channel = globalThis.MessageChannel;
    vi.stubGlobal('MessageChannel', class {
      readonly port1: MessagePort;
      readonly port2: { postMessage(message: unknown): void };
      constructor() {
        const channel = new Channel();
        this.port1 = channel.port1;
        this.port2 = { postMessage: (message) => (yields += 1, channel.port2.postMessage(message)) };
      }
    });
    vi.resetModules();
    const sliced = await import('./sliced-json');
    // Each item takes a whole slice: a sliced build gives the thread back after every one.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += SLICE_MS));
    const record = { id: 'p', tracks: Array.from({ length: 200 }, (_, i) => ({ id: `t${i}` })) };
    const args: LargeArgs = { outer: 'playlist', record, listKey: 'tracks', rest: {} };
    let text = '';
    const building = sliced.jsonTextInSlices(args, (part) => (text += part));
    await vi.waitFor(() => expect(yields).toBeGreaterThanOrEqual(3));
    sliced.buildInOnePass(true);
    const atSwitch = yields;
    await building;
    expect(yields).toBe(atSwitch);
    expect(JSON.parse(text)).toEqual({ playlist: record });

    await sliced.jsonTextInSlices(args, () => undefined);
    expect(yields).toBe(atSwitch);
    sliced.buildInOnePass(false);
  });
});
