import { errorText } from './bridge';

// What the window tells at start about a stored file of its own that could not be read:
// which file, and where the native side kept it, or that it could not be kept. The native
// side says it at the end of the load's error text.

/** The words before the path where an unreadable file was set aside, closing the error text. */
export const KEPT_AS = '; the file was kept as ';
/** The words that close the error text when no regular file was there to set aside. */
export const NOT_A_FILE = '; it was left where it is: only a regular file is set aside';

/** config.json or autosave.json, in the per-user configuration directory. */
export type StoredFile = 'config' | 'autosave';

export function storedFileName(file: StoredFile): string {
  return `${file}.json`;
}

export interface UnreadableStoredFile {
  file: StoredFile;
  /**
   * Where the file was set aside; null when it was not: config.json then stays in its place
   * and is not saved over in this run, and autosave.json is replaced by this session's
   * autosaves.
   */
  keptAs: string | null;
  /**
   * The path holds no regular file (a folder, a FIFO, a device), left where it is: nothing can
   * be saved over it in this run.
   */
  notAFile: boolean;
}

/** The notice for a failed load of `file`, read from the load's error. */
export function unreadableStoredFile(file: StoredFile, error: unknown): UnreadableStoredFile {
  const text = errorText(error);
  const at = text.lastIndexOf(KEPT_AS);
  return { file, keptAs: at < 0 ? null : text.slice(at + KEPT_AS.length), notAFile: text.endsWith(NOT_A_FILE) };
}
