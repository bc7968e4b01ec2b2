// A dedicated worker that sends a command whose JSON text the page built in parts, naming
// its long texts (pictures) by reference, or whose body is a file: putting the texts back,
// the encoding, the reading of the file and the sending in parts happen here, not on the
// page's thread.

import { postCommand } from './command-parts';
import { referenceOfToken } from './sliced-json';

/**
 * From the page, in order: a long text (`ref`, `text`), kept for every command until the
 * page drops it; long texts no call needs any more (`drop`); a part of call `id`'s
 * text (`part`); the call's end (`url`: send it there), or its abandon (`cancel`). A call
 * whose body is a file's bytes comes whole: `id`, `url` and the `file`.
 */
export interface SenderRequest {
  id?: number;
  part?: string;
  url?: string;
  cancel?: true;
  ref?: number;
  text?: string;
  drop?: number[];
  file?: Blob;
}

/** To the page: the shell's answer (its status and text), or why there was none. */
export interface SenderAnswer {
  id: number;
  ok?: boolean;
  text?: string;
  failure?: string;
}

interface WorkerScope {
  onmessage: ((event: MessageEvent<SenderRequest>) => void) | null;
  postMessage(answer: SenderAnswer): void;
}

const scope = self as unknown as WorkerScope;
const encoder = new TextEncoder();
// The bytes of each long text's JSON, encoded once, by reference; one store for every command.
const texts = new Map<number, Uint8Array>();
// The text of each call being built, in the parts the page sent.
const calls = new Map<number, string[]>();
// Every JSON string token, from its opening quote: outside strings a quote always opens one.
const STRING_TOKEN = /"(?:[^"\\]|\\.)*"/g;
const COLON = 0x3a;

/**
 * The bytes of a call's text with each reference put back, in pieces; null when it names a
 * text this worker does not hold. A reference is a whole string token in a value's place:
 * a string that only ends like one, or a key of that shape, is text.
 */
function bodyOf(text: string): Uint8Array[] | null {
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (const token of text.matchAll(STRING_TOKEN)) {
    const ref = referenceOfToken(token[0]);
    const end = token.index + token[0].length;
    if (ref === null || text.charCodeAt(end) === COLON) continue;
    const named = texts.get(ref);
    if (named === undefined) return null;
    pieces.push(encoder.encode(text.slice(from, token.index)), named);
    from = end;
  }
  pieces.push(encoder.encode(text.slice(from)));
  return pieces;
}

async function send(id: number, url: string, content: Uint8Array[] | Blob): Promise<SenderAnswer> {
  try {
    if (Array.isArray(content)) return { id, ...(await postCommand(url, content)) };
    // A file is read here, and its bytes marked as such: the shell hands them to the command as
    // they are. (The engine cannot post a file itself to the shell's scheme: its page crashes.)
    const bytes = new Uint8Array(await content.arrayBuffer());
    return { id, ...(await postCommand(url, [bytes], 'application/octet-stream')) };
  } catch (error) {
    return { id, failure: String(error instanceof Error ? error.message : error) };
  }
}

scope.onmessage = (event) => {
  const { id, part, url, cancel, ref, text, drop, file } = event.data;
  if (id !== undefined && url !== undefined && file !== undefined) {
    void send(id, url, file).then((answer) => scope.postMessage(answer));
    return;
  }
  if (ref !== undefined && text !== undefined) texts.set(ref, encoder.encode(JSON.stringify(text)));
  for (const gone of drop ?? []) texts.delete(gone);
  if (id === undefined) return;
  const parts = calls.get(id) ?? [];
  if (part !== undefined) parts.push(part);
  if (cancel) {
    calls.delete(id);
    return;
  }
  if (url === undefined) {
    calls.set(id, parts);
    return;
  }
  calls.delete(id);
  // The call's pieces hold the texts it names until it is sent, whatever the page drops meanwhile.
  const pieces = bodyOf(parts.join(''));
  // Never a file with a reference in place of its picture.
  if (pieces === null) {
    scope.postMessage({ id, failure: 'The command sender lost a text it was to send; nothing was written' });
    return;
  }
  void send(id, url, pieces).then((answer) => scope.postMessage(answer));
};
