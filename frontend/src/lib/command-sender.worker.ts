// A dedicated worker that sends a command whose JSON text the page built in parts: the
// joining, the encoding and the copy of a 60 MB body into the request happen here, not
// on the page's thread.

/** From the page: a part of call `id`'s text, or, with `url`, the call's end: send it there. */
export interface SenderRequest {
  id: number;
  part?: string;
  url?: string;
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

async function send(id: number, url: string, parts: string[]): Promise<SenderAnswer> {
  try {
    const response = await fetch(url, { method: 'POST', body: parts.join('') });
    return { id, ok: response.ok, text: await response.text() };
  } catch (error) {
    return { id, failure: String(error instanceof Error ? error.message : error) };
  }
}

scope.onmessage = (event) => {
  const { id, part, url } = event.data;
  const parts = texts.get(id) ?? [];
  if (part !== undefined) parts.push(part);
  if (url === undefined) {
    texts.set(id, parts);
    return;
  }
  texts.delete(id);
  void send(id, url, parts).then((answer) => scope.postMessage(answer));
};
