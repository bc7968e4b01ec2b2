// Large records sent to the shell are turned into JSON text in slices, each short enough
// to keep the page's thread free within a frame: a track start, a keystroke or a remote
// command waiting behind a 60 MB save goes through between two slices.

/** The longest a slice runs before the page's thread is given back. */
export const SLICE_MS = 6;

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
 * Names long texts already sent: the JSON of a reference is `"\u0000<number>\u0000"`,
 * which the receiver replaces by the JSON of the text. A text of that very shape is
 * always sent by reference, so that no text is ever mistaken for one.
 */
export type TextReference = (text: string) => string;

const REFERENCE_SHAPE = /^\u0000\d+\u0000$/;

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
  return new Promise((resolve) => setTimeout(resolve, 0));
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
  let sliceStart = performance.now();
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
