// A stand-in for the shell's bridge, injected into the built interface before its own
// scripts run: it records every call, answers from a table and lets a test raise native
// events. Shared by the browser tests of the interface.
import type { Page } from 'playwright-core';

export interface BridgeSetup {
  answers: Record<string, unknown>;
  failures?: Record<string, string>;
  /** Milliseconds a command waits before it answers (a slow disk, a slow dialog). */
  delays?: Record<string, number>;
}

export interface PageCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Runs inside the page, before the interface: records every call, answers from the
// table, and lets the test raise native events.
export function installPageBridge(setup: BridgeSetup): void {
  const calls: PageCall[] = [];
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  let nextId = 1;
  const answers = { ...setup.answers };
  const failures = { ...(setup.failures ?? {}) };
  const delays = { ...(setup.delays ?? {}) };
  const w = window as unknown as Record<string, unknown>;
  w.__pageBridge = {
    calls,
    answer(cmd: string, value: unknown) {
      answers[cmd] = value;
    },
    fail(cmd: string, error: string) {
      failures[cmd] = error;
    },
    emit(event: string, payload: unknown) {
      for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
    },
  };
  w.__TRACKLUME__ = {
    async invoke(cmd: string, args?: object | Uint8Array | Blob) {
      // Large arguments (a playlist) come as the bytes of their JSON text; a file as a Blob,
      // recorded by its size and its first bytes.
      if (args instanceof Blob) {
        const head = String.fromCharCode(...new Uint8Array(await args.slice(0, 8).arrayBuffer()));
        calls.push({ cmd, args: { file: { size: args.size, head } } });
      } else {
        const text = args instanceof Uint8Array ? new TextDecoder().decode(args) : JSON.stringify(args ?? {});
        calls.push({ cmd, args: JSON.parse(text) });
      }
      if (Object.hasOwn(delays, cmd)) await new Promise((resolve) => setTimeout(resolve, delays[cmd]));
      if (Object.hasOwn(failures, cmd)) throw failures[cmd];
      if (Object.hasOwn(answers, cmd)) return JSON.parse(JSON.stringify(answers[cmd]));
      if (cmd.startsWith('log_') || cmd.startsWith('broadcast_')) return null;
      throw `Command ${cmd} not found`;
    },
    async listen(event: string, handler: (e: unknown) => void) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return async () => {
        listeners.get(event)?.delete(id);
      };
    },
  };
}

export const calls = (page: Page) => page.evaluate(() => (window as any).__pageBridge.calls as PageCall[]);
export const commandsOf = async (page: Page) => (await calls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('log_'));
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__pageBridge.emit(e, p), [event, payload] as const);

