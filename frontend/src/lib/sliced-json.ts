// Large records sent to the shell are turned into JSON text in slices, each short enough
// to keep the page's thread free within a frame: a track start, a keystroke or a remote
// command waiting behind a 60 MB save goes through between two slices.

/**
 * The longest a slice runs before the page's thread is given back: with a frame's drawing
 * it fits in a frame at 60 Hz, and with the snapshot a save takes before it (tens of
 * milliseconds for a large set on a busy machine) it stays well under the 50 ms at which a
 * task is long. Yields cost no timer's wait, so shorter slices barely draw a save out.
 */
export const SLICE_MS = 10;

/**
 * The most text handed on at once: handing a part to a worker copies it on the page's
 * thread (about 2 ms a megabyte in WebKitGTK), which counts in the slice's time.
 */
export const PART_CHARS = 1 << 20;

/** A command's arguments `{ [outer]: record, ...rest }`, whose list `record[listKey]` is their weight. */
export interface LargeArgs {
  outer: string;
  record: object;
  listKey: string;
  rest: Record<string, unknown>;
}

/** Texts at least this long (pictures) may be sent once and then named by reference. */
export const LONG_TEXT_CHARS = 4096;

/**
 * Names long texts sent apart: returns the text that stands for `text` in the JSON, made by
 * `referenceText`. A text of a reference's very shape is always sent so too, so that a
 * string of that shape in a value's place is always a reference, whatever the set holds.
 */
export type TextReference = (text: string) => string;

const REFERENCE_SHAPE = /^\u0000\d+\u0000$/;
const REFERENCE_TOKEN = /^"\\u0000(\d+)\\u0000"$/;

/** The text that stands for long text number `ref` in a command's JSON. */
export function referenceText(ref: number): string {
  return `\u0000${ref}\u0000`;
}

/**
 * The number of the long text a JSON string token (its quotes included) stands for, or null
 * when it is not a reference's. Only a string in a value's place is one: a key never is.
 */
export function referenceOfToken(token: string): number | null {
  const match = REFERENCE_TOKEN.exec(token);
  return match === null ? null : Number(match[1]);
}

// The page's thread is given back through a message channel: a timer would be held to 4 ms
// once nested, for every slice.
let channel: MessageChannel | null = null;
const waiting: (() => void)[] = [];

let inOnePass = false;

/**
 * With true, the texts being built go on in one pass, and so does every later one: the window
 * is closing, nothing on screen needs to stay smooth, and what is unsaved must reach the
 * shell before the window goes.
 */
export function buildInOnePass(on: boolean): void {
  inOnePass = on;
}

function nextTask(): Promise<void> {
  if (channel === null) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
  }
  const port = channel.port2;
  return new Promise((resolve) => {
    waiting.push(resolve);
    port.postMessage(null);
  });
}

/**
 * Hands the JSON text of `args` to `take` in parts of about PART_CHARS, giving the thread
 * back between slices. The list is written item by item and comes last in its record. Only
 * JSON-shaped values: what `JSON.stringify` would write, it writes.
 */
export async function jsonTextInSlices(
  args: LargeArgs,
  take: (part: string) => void,
  reference?: TextReference,
): Promise<void> {
  const { outer, record, listKey, rest } = args;
  const replacer = reference
    ? (_key: string, value: unknown) =>
        typeof value === 'string' && (value.length >= LONG_TEXT_CHARS || REFERENCE_SHAPE.test(value)) ? reference(value) : value
    : undefined;
  const { [listKey]: list, ...head } = record as Record<string, unknown>;
  const items = Array.isArray(list) ? list : [];
  const headText = JSON.stringify(head, replacer);
  let text = `{${JSON.stringify(outer)}:${headText.slice(0, -1)}${headText === '{}' ? '' : ','}${JSON.stringify(listKey)}:[`;
  // The caller's own work (a snapshot of the set) ran in this task already: the first slice
  // ends with the first item, so that the two never make one long task.
  let sliceStart = -Infinity;
  for (let i = 0; i < items.length; i++) {
    text += (i > 0 ? ',' : '') + (JSON.stringify(items[i], replacer) ?? 'null');
    if (text.length >= PART_CHARS) {
      take(text);
      text = '';
    }
    if (inOnePass || performance.now() - sliceStart < SLICE_MS) continue;
    await nextTask();
    sliceStart = performance.now();
  }
  const restText = JSON.stringify(rest, replacer);
  take(`${text}]}${restText === '{}' ? '' : ','}${restText.slice(1)}`);
}
