import type { NativeEvent, Unlisten } from '../src/lib/bridge';

// A stand-in for the shell's injected bridge, for tests only. It must never reach
// the shipped build: the build check looks for this marker in dist/.
export const FAKE_BRIDGE_MARKER = 'TRACKLUME_FAKE_BRIDGE_9c1e7d';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  marker: string;
  calls: FakeCall[];
  /** Answers for a command: a value, or a function of the arguments (throw a string to reject). */
  handle(cmd: string, answer: FakeHandler | unknown): void;
  /** Makes a command reject with the given error text. */
  fail(cmd: string, errorText: string): void;
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Runs the page's close handlers as the window does when the user closes it; settles when they all have. */
  requestClose(): Promise<void>;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, FakeHandler>();
  const listeners = new Map<string, Map<number, (e: NativeEvent) => void>>();
  let nextId = 1;
  const calls: FakeCall[] = [];

  const invoke = async (cmd: string, args?: object | Uint8Array): Promise<unknown> => {
    const text = args instanceof Uint8Array ? new TextDecoder().decode(args) : JSON.stringify(args ?? {});
    const callArgs = JSON.parse(text) as Record<string, unknown>;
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
      handlers.set(cmd, typeof answer === 'function' ? (answer as FakeHandler) : () => answer);
    },
    fail(cmd, errorText) {
      handlers.set(cmd, () => {
        throw errorText;
      });
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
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
