// Commands whose argument text is larger than one part travel in parts: POSTed in order to
// the command's address, each naming its call and its place (`?call=KEY&at=BYTE&size=BYTES`),
// every part but the last answered with null and the last with the command's answer
// (src/shell/call_parts.hpp). The shell's UI thread then copies one part at a time, never
// a whole 60 MB text. Used from the page's thread and from the command sender's worker.

/** The largest part the shell takes. */
export const PART_BYTES = 1 << 20;

/** The shell's answer to a call: its status and text. */
export interface ShellAnswer {
  ok: boolean;
  text: string;
}

// Keys of calls sent in parts, unique among those of every thread of the page: each thread
// that loads this module draws its own prefix.
const keyPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
let nextKey = 1;

/** The parts of the text made of `pieces`, `size` bytes in all: a view of a piece where a part lies within one. */
function* partsOf(pieces: readonly Uint8Array[], size: number): Generator<Uint8Array> {
  let index = 0;
  let offset = 0;
  const next = (most: number): Uint8Array => {
    while (offset === pieces[index].byteLength) {
      index += 1;
      offset = 0;
    }
    const bytes = pieces[index].subarray(offset, offset + most);
    offset += bytes.byteLength;
    return bytes;
  };
  for (let at = 0; at < size; ) {
    const length = Math.min(PART_BYTES, size - at);
    let part = next(length);
    if (part.byteLength < length) {
      const joined = new Uint8Array(length);
      joined.set(part);
      for (let filled = part.byteLength; filled < length; ) {
        const bytes = next(length - filled);
        joined.set(bytes, filled);
        filled += bytes.byteLength;
      }
      part = joined;
    }
    yield part;
    at += length;
  }
}

async function post(url: string, body: Uint8Array, contentType?: string): Promise<ShellAnswer> {
  const headers = contentType === undefined ? undefined : { 'Content-Type': contentType };
  const response = await fetch(url, { method: 'POST', headers, body: body as Uint8Array<ArrayBuffer> });
  return { ok: response.ok, text: await response.text() };
}

/**
 * Sends the body made of `pieces` (a JSON text, or a file's bytes with their `contentType`),
 * in order, to the command address `url`: in one request when it fits one part, else in
 * parts, each sent once the one before was taken and each marked with the same type.
 * Resolves with the shell's answer (a refused part's, if one is); rejects when a request
 * fails on its way.
 */
export async function postCommand(url: string, pieces: readonly Uint8Array[], contentType?: string): Promise<ShellAnswer> {
  const size = pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
  if (size <= PART_BYTES) {
    const [whole] = partsOf(pieces, size);
    return post(url, whole ?? new Uint8Array(0), contentType);
  }
  const key = `${keyPrefix}.${nextKey++}`;
  let at = 0;
  let answer: ShellAnswer = { ok: false, text: '' };
  for (const part of partsOf(pieces, size)) {
    answer = await post(`${url}?call=${key}&at=${at}&size=${size}`, part, contentType);
    if (!answer.ok) break;
    at += part.byteLength;
  }
  return answer;
}
