// A dedicated worker that sends a command whose JSON text the page built in parts, or whose
// body is a file: the joining, the encoding, the reading of the file and the copy of a 60 MB
// body into the request happen here, not on the page's thread.

/**
 * From the page, in order: a long text of a command's lane (`lane`, `ref`, `text`: its
 * JSON), a part of call `id`'s text (`part`), the call's end (`url`: send it there),
 * or the references a lane no longer needs (`lane`, `drop`). A call whose body is a
 * file's bytes comes whole: `id`, `url` and the `file`.
 */
export interface SenderRequest {
  id?: number;
  part?: string;
  url?: string;
  lane?: string;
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
const texts = new Map<number, string[]>();
// Per command: the JSON of each long text the page has sent, by reference.
const lanes = new Map<string, Map<number, string>>();
const REFERENCE = /"\\u0000(\d+)\\u0000"/g;

function laneOf(name: string): Map<number, string> {
  let lane = lanes.get(name);
  if (lane === undefined) {
    lane = new Map();
    lanes.set(name, lane);
  }
  return lane;
}

async function send(id: number, url: string, content: string | Blob): Promise<SenderAnswer> {
  try {
    // A file is read here, and its bytes marked as such: the shell hands them to the command as
    // they are. (The engine cannot post a file itself to the shell's scheme: its page crashes.)
    const file = typeof content !== 'string';
    const body = file ? new Uint8Array(await content.arrayBuffer()) : content;
    const headers = file ? { 'Content-Type': 'application/octet-stream' } : undefined;
    const response = await fetch(url, { method: 'POST', headers, body });
    return { id, ok: response.ok, text: await response.text() };
  } catch (error) {
    return { id, failure: String(error instanceof Error ? error.message : error) };
  }
}

scope.onmessage = (event) => {
  const { id, part, url, lane, ref, text, drop, file } = event.data;
  if (id !== undefined && url !== undefined && file !== undefined) {
    void send(id, url, file).then((answer) => scope.postMessage(answer));
    return;
  }
  if (lane !== undefined) {
    const known = laneOf(lane);
    if (ref !== undefined && text !== undefined) known.set(ref, text);
    for (const gone of drop ?? []) known.delete(gone);
    if (id === undefined) return;
  }
  if (id === undefined) return;
  const parts = texts.get(id) ?? [];
  if (part !== undefined) parts.push(part);
  if (url === undefined) {
    texts.set(id, parts);
    return;
  }
  texts.delete(id);
  const known = lane === undefined ? undefined : lanes.get(lane);
  let lost = false;
  let body = parts.join('');
  if (known !== undefined) {
    body = body.replace(REFERENCE, (marker, ref: string) => {
      const text = known.get(Number(ref));
      if (text === undefined) lost = true;
      return text ?? marker;
    });
  }
  // Never a file with a reference in place of its picture.
  if (lost) {
    scope.postMessage({ id, failure: 'The command sender lost a text it was to send; nothing was written' });
    return;
  }
  void send(id, url, body).then((answer) => scope.postMessage(answer));
};
