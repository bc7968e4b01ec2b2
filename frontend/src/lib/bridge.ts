// The only door to the shell: every command, event subscription and plug-in call
// of the interface goes through this module.

export interface NativeEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type Unlisten = () => Promise<void>;

interface InjectedBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: NativeEvent) => void): Promise<Unlisten>;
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

/** Calls a native command; resolves with its JSON answer, rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const bridge = injected();
  if (!bridge || typeof bridge.invoke !== 'function') throw bridgeMissingText(cmd);
  try {
    return (await bridge.invoke(cmd, args ?? {})) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/** Registers a handler for a native event; resolves with the function that removes it. */
export async function listen<P = unknown>(
  event: string,
  handler: (e: NativeEvent<P>) => void,
): Promise<Unlisten> {
  const bridge = injected();
  if (!bridge || typeof bridge.listen !== 'function') throw bridgeMissingText(`listen ${event}`);
  try {
    return await bridge.listen(event, handler as (e: NativeEvent) => void);
  } catch (error) {
    throw errorText(error);
  }
}

/** The native file chooser for one existing file; resolves with its path, or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', {
    options: { ...options, multiple: false, directory: false },
  });
}

/** The native save dialog; resolves with the chosen path, or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

/** Hands an address to the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>('plugin:opener|open_url', { url });
}
