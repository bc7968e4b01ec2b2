// The only door to the shell: every command, event subscription and plug-in call
// of the interface goes through this module.

import type { Commands, Events } from '../contract';
import type { SenderAnswer, SenderRequest } from './command-sender.worker';
import { jsonTextInSlices, type LargeArgs } from './sliced-json';

export interface NativeEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type Unlisten = () => Promise<void>;

interface InjectedBridge {
  /** A Uint8Array holds the bytes of the arguments' JSON text; a Blob is a file, sent as its bytes. */
  invoke(cmd: string, args?: object | Uint8Array | Blob): Promise<unknown>;
  listen(event: string, handler: (e: NativeEvent) => void): Promise<Unlisten>;
  onCloseRequested?(handler: () => unknown): () => void;
  /** Where commands are posted, for a worker that sends one (see `invokeLarge`). */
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

async function call(cmd: string, args: object | Uint8Array | Blob | undefined): Promise<unknown> {
  const bridge = injected();
  if (!bridge || typeof bridge.invoke !== 'function') throw bridgeMissingText(cmd);
  try {
    return await bridge.invoke(cmd, args ?? {});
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

let sender: Worker | null = null;
let nextSenderCall = 1;
const senderCalls = new Map<number, SenderCall>();
// Per command: the long texts its worker holds, and their references.
const senderLanes = new Map<string, Map<string, number>>();
let nextReference = 1;

function senderLane(cmd: string): Map<string, number> {
  let lane = senderLanes.get(cmd);
  if (lane === undefined) {
    lane = new Map();
    senderLanes.set(cmd, lane);
  }
  return lane;
}

/** The worker that posts large commands, started on first use; every call waiting fails with it. */
function commandSender(): Worker {
  if (sender !== null) return sender;
  const worker = new Worker(new URL('./command-sender.worker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (event: MessageEvent<SenderAnswer>) => {
    const { id, ok, text, failure } = event.data;
    const call = senderCalls.get(id);
    if (call === undefined) return;
    senderCalls.delete(id);
    if (failure !== undefined) call.reject(failure);
    else answerWith(ok === true, text ?? '', call);
  };
  worker.onerror = (event) => {
    const why = `The command sender stopped: ${event.message || 'worker error'}`;
    for (const call of senderCalls.values()) call.reject(why);
    senderCalls.clear();
    senderLanes.clear();
    sender = null;
  };
  sender = worker;
  return worker;
}

/** The shell's answer read as the bridge reads it: JSON (or text) on success, the error text otherwise. */
function answerWith(ok: boolean, text: string, call: SenderCall): void {
  let value: unknown = null;
  if (text !== '') {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (ok) call.resolve(value);
  else call.reject(typeof value === 'string' ? value : text);
}

/**
 * Calls a native command whose arguments weigh megabytes (a playlist with its pictures).
 * Their JSON text is built in slices on the page's thread, and sent from a worker, so that
 * the page never waits long for it. Typed by the command table like `invoke`.
 */
export async function invokeLarge<C extends JsonCommandName>(
  cmd: C,
  args: LargeArgs,
): Promise<CommandAnswer<C>> {
  const bridge = injected();
  if (bridge && typeof bridge.commandUrl === 'string' && typeof Worker !== 'undefined') {
    const worker = commandSender();
    const id = nextSenderCall++;
    const answered = new Promise<unknown>((resolve, reject) => senderCalls.set(id, { resolve, reject }));
    // The pictures go to the worker once: later calls of the command name them. Calls of one
    // command post one after another, so the references this call did not use can go.
    const known = senderLane(cmd);
    const used = new Set<number>();
    const reference = (text: string): string => {
      let ref = known.get(text);
      if (ref === undefined) {
        ref = nextReference++;
        known.set(text, ref);
        worker.postMessage({ lane: cmd, ref, text: JSON.stringify(text) } satisfies SenderRequest);
      }
      used.add(ref);
      return `\u0000${ref}\u0000`;
    };
    await jsonTextInSlices(args, (part) => worker.postMessage({ id, part } satisfies SenderRequest), reference);
    const drop: number[] = [];
    for (const [text, ref] of known) {
      if (used.has(ref)) continue;
      known.delete(text);
      drop.push(ref);
    }
    worker.postMessage({ id, lane: cmd, drop, url: bridge.commandUrl + encodeURIComponent(cmd) } satisfies SenderRequest);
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
    const worker = commandSender();
    const id = nextSenderCall++;
    const answered = new Promise<unknown>((resolve, reject) => senderCalls.set(id, { resolve, reject }));
    worker.postMessage({ id, url: bridge.commandUrl + encodeURIComponent(cmd), file } satisfies SenderRequest);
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
