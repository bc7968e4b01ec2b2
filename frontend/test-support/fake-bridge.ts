import type { Commands } from '../src/contract';
import type { NativeEvent, PluginCalls, Unlisten } from '../src/lib/bridge';

// A stand-in for the shell's injected bridge, for tests only. It must never reach
// the shipped build: the build check looks for this marker in dist/.
export const FAKE_BRIDGE_MARKER = 'TRACKLUME_FAKE_BRIDGE_9c1e7d';

/** What the interface calls through the bridge: the contract's commands and the plug-in calls. */
type Calls = Commands & PluginCalls;
export type CallName = keyof Calls;
export type CallArgs<C extends CallName> = Calls[C]['args'];
export type CallAnswer<C extends CallName> = Calls[C]['answer'];

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers a call from its arguments, as the shell would (or a promise of that); throw a text to reject. */
export type FakeHandler<C extends CallName> = (args: CallArgs<C>) => CallAnswer<C> | Promise<CallAnswer<C>>;

export interface FakeBridge {
  marker: string;
  calls: FakeCall[];
  /**
   * Answers a command or plug-in call: a value, or a function of the arguments. Both are
   * typed by the call's name, so a handler for a call that does not exist, or of the wrong
   * shape, does not type-check (`vue-tsc`).
   */
  handle<C extends CallName>(cmd: C, answer: CallAnswer<C> | FakeHandler<C>): void;
  /**
   * Answers a call with a value its type does not allow: for a test of how the interface
   * takes a malformed answer. Named apart so that such an answer is never made by mistake.
   */
  answerOffContract(cmd: CallName, answer: unknown): void;
  /** Makes a command reject with the given error text. */
  fail(cmd: CallName, errorText: string): void;
  callsOf<C extends CallName>(cmd: C): CallArgs<C>[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Runs the page's close handlers as the window does when the user closes it; settles when they all have. */
  requestClose(): Promise<void>;
  uninstall(): void;
}

type AnyHandler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, AnyHandler>();
  const listeners = new Map<string, Map<number, (e: NativeEvent) => void>>();
  let nextId = 1;
  const calls: FakeCall[] = [];

  const invoke = async (cmd: string, args?: object | Uint8Array | Blob): Promise<unknown> => {
    // A file's bytes (a Blob) are kept as they came, under `file`.
    const text = args instanceof Uint8Array ? new TextDecoder().decode(args) : JSON.stringify(args ?? {});
    const callArgs = args instanceof Blob ? { file: args } : (JSON.parse(text) as Record<string, unknown>);
    calls.push({ cmd, args: callArgs });
    const handler = handlers.get(cmd);
    if (handler) return handler(callArgs);
    if (cmd.startsWith('log_') || cmd.startsWith('broadcast_')) return null;
    throw `Command ${cmd} not found`;
  };

  const listen = async (event: string, handler: (e: NativeEvent) => void): Promise<Unlisten> => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event)!.set(id, handler);
    return async () => {
      listeners.get(event)?.delete(id);
    };
  };

  const closeHandlers = new Set<() => unknown>();
  const onCloseRequested = (handler: () => unknown) => {
    closeHandlers.add(handler);
    return () => void closeHandlers.delete(handler);
  };

  window.__TRACKLUME__ = { invoke, listen, onCloseRequested };

  return {
    marker: FAKE_BRIDGE_MARKER,
    calls,
    handle(cmd, answer) {
      handlers.set(cmd, typeof answer === 'function' ? (answer as AnyHandler) : () => answer);
    },
    answerOffContract(cmd, answer) {
      handlers.set(cmd, () => answer);
    },
    fail(cmd, errorText) {
      handlers.set(cmd, () => {
        throw errorText;
      });
    },
    callsOf<C extends CallName>(cmd: C) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args as CallArgs<C>);
    },
    emit(event, payload) {
      for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    async requestClose() {
      await Promise.allSettled([...closeHandlers].map(async (handler) => handler()));
    },
    uninstall() {
      delete window.__TRACKLUME__;
    },
  };
}
