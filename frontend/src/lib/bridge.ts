// The only door to the shell: every command, event subscription and plug-in call
// of the interface goes through this module.

import type { Commands, Events } from '../contract';
import { PART_BYTES, postCommand, type ShellAnswer } from './command-parts';
import type { SenderAnswer, SenderRequest } from './command-sender.worker';
import { jsonTextInSlices, referenceText, type LargeArgs } from './sliced-json';

export interface NativeEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type Unlisten = () => Promise<void>;

interface InjectedBridge {
  /**
   * Arguments as a record, as their JSON text already (a string, or its bytes), or a file (a
   * Blob), sent as its bytes.
   */
  invoke(cmd: string, args?: object | Uint8Array | string | Blob): Promise<unknown>;
  listen(event: string, handler: (e: NativeEvent) => void): Promise<Unlisten>;
  onCloseRequested?(handler: () => unknown): () => void;
  /** Where commands are posted, for arguments sent in parts (see `call` and `invokeLarge`). */
  commandUrl?: string;
}

declare global {
  interface Window {
    __TRACKLUME__?: InjectedBridge;
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/**
 * The shell's plug-in calls the interface makes, by name: their arguments and answers, as
 * the window layer's plug-ins read and write them (`src/shell`). Commands are typed by the
 * generated contract; these few are declared here, where they are called.
 */
export interface PluginCalls {
  'plugin:dialog|open': {
    args: { options: OpenDialogOptions & { multiple: false; directory: false } };
    answer: string | null;
  };
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; answer: string | null };
  'plugin:opener|open_url': { args: { url: string }; answer: null };
}

export type PluginCallName = keyof PluginCalls;

export function bridgeMissingText(what: string): string {
  return `Native bridge unavailable: cannot call "${what}" outside the Tracklume window`;
}

/** A rejection from the shell is a text; anything else thrown on the way is turned into one. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

function injected(): InjectedBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TRACKLUME__;
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandAnswer<C extends CommandName> = Commands[C]['answer'];
/** The commands whose body is the bytes of a file (their arguments are a Blob): see `invokeWithFile`. */
export type FileCommandName = {
  [C in CommandName]: [CommandArgs<C>] extends [Blob] ? ([Blob] extends [CommandArgs<C>] ? C : never) : never;
}[CommandName];
/** The commands whose arguments are a JSON object: see `invoke`. */
export type JsonCommandName = Exclude<CommandName, FileCommandName>;

/** The shell's answer read as the bridge reads it: JSON (or text) on success; the error text is thrown. */
function answerValue({ ok, text }: ShellAnswer): unknown {
  let value: unknown = null;
  if (text !== '') {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (ok) return value;
  throw typeof value === 'string' ? value : text;
}

/**
 * The bytes of a call's arguments when they are more than one part, else what the bridge
 * takes: arguments so large are sent in parts (`command-parts.ts`), never whole.
 */
function bodyOf(args: object | Uint8Array): { whole: string | Uint8Array } | { parts: Uint8Array } {
  const body = args instanceof Uint8Array ? args : JSON.stringify(args);
  // A UTF-16 unit never takes more than 3 bytes: most calls need no encoding to be measured.
  if (typeof body === 'string' && body.length * 3 <= PART_BYTES) return { whole: body };
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  return bytes.byteLength > PART_BYTES ? { parts: bytes } : { whole: bytes };
}

async function call(cmd: string, args: object | Uint8Array | Blob | undefined): Promise<unknown> {
  const bridge = injected();
  if (!bridge || typeof bridge.invoke !== 'function') throw bridgeMissingText(cmd);
  try {
    // A file goes through the bridge as it is only where no worker can send it in parts.
    if (typeof bridge.commandUrl !== 'string' || args instanceof Blob) return await bridge.invoke(cmd, args ?? {});
    const body = bodyOf(args ?? {});
    if ('whole' in body) return await bridge.invoke(cmd, body.whole);
    return answerValue(await postCommand(bridge.commandUrl + encodeURIComponent(cmd), [body.parts]));
  } catch (error) {
    throw errorText(error);
  }
}

/**
 * Calls a native command; resolves with its JSON answer, rejects with its error text. The
 * arguments and the answer are typed by the command table (contract.ts); a command without
 * parameters takes no argument object.
 */
export function invoke<C extends JsonCommandName>(
  cmd: C,
  ...args: {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>]
): Promise<CommandAnswer<C>> {
  return call(cmd, args[0]) as Promise<CommandAnswer<C>>;
}

// ---- commands with large arguments

interface SenderCall {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
}

/**
 * The worker that posts large commands, and the long texts (pictures) it holds, by text: one
 * store for every command, so that a picture is handed over once whichever command sends it.
 * A text is held while a call being built uses it or a command's last call did (the next
 * call of that command will most likely name it again); once neither, the worker drops it.
 */
interface Sender {
  worker: Worker;
  calls: Map<number, SenderCall>;
  texts: Map<string, { ref: number; holders: number }>;
  lastCallTexts: Map<string, Set<string>>;
}

let sender: Sender | null = null;
let nextSenderCall = 1;
let nextReference = 1;

/** The sender, started on first use; when it stops, every call waiting fails and the next call starts another. */
function commandSender(): Sender {
  if (sender !== null) return sender;
  const worker = new Worker(new URL('./command-sender.worker.ts', import.meta.url), { type: 'module' });
  const started: Sender = { worker, calls: new Map(), texts: new Map(), lastCallTexts: new Map() };
  worker.onmessage = (event: MessageEvent<SenderAnswer>) => {
    const { id, ok, text, failure } = event.data;
    const call = started.calls.get(id);
    if (call === undefined) return;
    started.calls.delete(id);
    if (failure !== undefined) {
      call.reject(failure);
      return;
    }
    try {
      call.resolve(answerValue({ ok: ok === true, text: text ?? '' }));
    } catch (error) {
      call.reject(errorText(error));
    }
  };
  worker.onerror = (event) => {
    const why = `The command sender stopped: ${event.message || 'worker error'}`;
    worker.terminate();
    for (const call of started.calls.values()) call.reject(why);
    started.calls.clear();
    if (sender === started) sender = null;
  };
  sender = started;
  return started;
}

/** Lets `texts` go for one of their holders; the references of those no one holds any more go into `drop`. */
function release(from: Sender, texts: Iterable<string>, drop: number[]): void {
  for (const text of texts) {
    const held = from.texts.get(text);
    if (held === undefined) continue;
    held.holders -= 1;
    if (held.holders > 0) continue;
    from.texts.delete(text);
    drop.push(held.ref);
  }
}

/**
 * Calls a native command whose arguments weigh megabytes (a playlist with its pictures).
 * Their JSON text is built in slices on the page's thread, and sent from a worker, in parts,
 * so that the page never waits long for it. Typed by the command table like `invoke`.
 */
export async function invokeLarge<C extends JsonCommandName>(
  cmd: C,
  args: LargeArgs,
): Promise<CommandAnswer<C>> {
  const bridge = injected();
  if (bridge && typeof bridge.commandUrl === 'string' && typeof Worker !== 'undefined') {
    const url = bridge.commandUrl + encodeURIComponent(cmd);
    const current = commandSender();
    const { worker } = current;
    const id = nextSenderCall++;
    const answered = new Promise<unknown>((resolve, reject) => current.calls.set(id, { resolve, reject }));
    // The texts this call names, each held for it until it has been handed to the worker whole.
    const used = new Set<string>();
    const reference = (text: string): string => {
      let held = current.texts.get(text);
      if (held === undefined) {
        held = { ref: nextReference++, holders: 0 };
        current.texts.set(text, held);
        worker.postMessage({ ref: held.ref, text } satisfies SenderRequest);
      }
      if (!used.has(text)) {
        used.add(text);
        held.holders += 1;
      }
      return referenceText(held.ref);
    };
    const drop: number[] = [];
    try {
      await jsonTextInSlices(args, (part) => worker.postMessage({ id, part } satisfies SenderRequest), reference);
    } catch (error) {
      current.calls.delete(id);
      release(current, used, drop);
      worker.postMessage({ id, cancel: true, drop } satisfies SenderRequest);
      throw errorText(error);
    }
    // The worker has the call whole: its texts pass to its command, and those of the
    // command's call before are let go.
    release(current, current.lastCallTexts.get(cmd) ?? [], drop);
    current.lastCallTexts.set(cmd, used);
    worker.postMessage({ id, url, drop } satisfies SenderRequest);
    return (await answered) as CommandAnswer<C>;
  }
  // A bridge without a command address (outside the window): the same text, through it.
  const parts: string[] = [];
  await jsonTextInSlices(args, (part) => parts.push(part));
  return call(cmd, new TextEncoder().encode(parts.join(''))) as Promise<CommandAnswer<C>>;
}

/**
 * Calls a native command whose body is a file's bytes (a picture chosen in the page). The file
 * goes to the command sender's worker, which posts it, so that the page's thread neither
 * reads nor copies it. Typed by the command table like `invoke`.
 */
export async function invokeWithFile<C extends FileCommandName>(cmd: C, file: Blob): Promise<CommandAnswer<C>> {
  const bridge = injected();
  if (bridge && typeof bridge.commandUrl === 'string' && typeof Worker !== 'undefined') {
    const current = commandSender();
    const id = nextSenderCall++;
    const answered = new Promise<unknown>((resolve, reject) => current.calls.set(id, { resolve, reject }));
    current.worker.postMessage({ id, url: bridge.commandUrl + encodeURIComponent(cmd), file } satisfies SenderRequest);
    return (await answered) as CommandAnswer<C>;
  }
  // A bridge without a command address (outside the window): the file, through it.
  return call(cmd, file) as Promise<CommandAnswer<C>>;
}

export type EventName = keyof Events;

/**
 * Registers a handler for a native event; resolves with the function that removes it. The
 * event's name and payload are typed by the native side's event list (contract.ts).
 */
export async function listen<E extends EventName>(
  event: E,
  handler: (e: NativeEvent<Events[E]>) => void,
): Promise<Unlisten> {
  const bridge = injected();
  if (!bridge || typeof bridge.listen !== 'function') throw bridgeMissingText(`listen ${event}`);
  try {
    return await bridge.listen(event, handler as (e: NativeEvent) => void);
  } catch (error) {
    throw errorText(error);
  }
}

function callPlugin<P extends PluginCallName>(name: P, args: PluginCalls[P]['args']): Promise<PluginCalls[P]['answer']> {
  return call(name, args) as Promise<PluginCalls[P]['answer']>;
}

/** The native file chooser for one existing file; resolves with its path, or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return callPlugin('plugin:dialog|open', { options: { ...options, multiple: false, directory: false } });
}

/** The native save dialog; resolves with the chosen path, or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return callPlugin('plugin:dialog|save', { options });
}

/** Hands an address to the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  await callPlugin('plugin:opener|open_url', { url });
}

/**
 * Runs `handler` when the user closes the window; the window stays until the promise it returns
 * settles, or until a few seconds pass in which the page sends no command and nothing is written.
 * Returns the function that removes it. Outside the window it never runs.
 */
export function onCloseRequested(handler: () => unknown): () => void {
  const bridge = injected();
  if (!bridge || typeof bridge.onCloseRequested !== 'function') return () => {};
  return bridge.onCloseRequested(handler);
}
