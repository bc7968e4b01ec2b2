import type { EncodedArgs } from './bridge';

// Large records sent to the shell are turned into JSON text in slices, each short enough
// to keep the page's thread free within a frame: a track start, a keystroke or a remote
// command waiting behind a 60 MB save goes through between two slices.

/** The longest a slice runs before the page's thread is given back. */
export const SLICE_MS = 6;

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * The UTF-8 JSON text of `{ [outer]: record, ...rest }` where the list `record[listKey]`,
 * the weight of the record, is written item by item in slices and comes last in the
 * record. Only JSON-shaped values: what `JSON.stringify` would write, it writes.
 */
export async function encodeInSlices<A>(
  outer: string,
  record: object,
  listKey: string,
  rest: Record<string, unknown>,
): Promise<EncodedArgs<A>> {
  const encoder = new TextEncoder();
  const { [listKey]: list, ...head } = record as Record<string, unknown>;
  const items = Array.isArray(list) ? list : [];
  const headText = JSON.stringify(head);
  const chunks: Uint8Array[] = [];
  let text = `{${JSON.stringify(outer)}:${headText.slice(0, -1)}${headText === '{}' ? '' : ','}${JSON.stringify(listKey)}:[`;
  let sliceStart = performance.now();
  for (let i = 0; i < items.length; i++) {
    text += (i > 0 ? ',' : '') + (JSON.stringify(items[i]) ?? 'null');
    if (performance.now() - sliceStart < SLICE_MS) continue;
    chunks.push(encoder.encode(text));
    text = '';
    await nextTask();
    sliceStart = performance.now();
  }
  const restText = JSON.stringify(rest);
  text += `]}${restText === '{}' ? '' : ','}${restText.slice(1)}`;
  chunks.push(encoder.encode(text));
  return { bytes: joined(chunks) };
}

function joined(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}
