import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import App from './App.vue';
import { routes } from './router';
import { i18n, setCurrentLanguage } from './lib/i18n';
import { DEFAULT_CONFIG, useConfigStore } from './stores/config';
import { usePlaylistStore } from './stores/playlist';
import { version } from './contract';
import { installFakeBridge, type FakeBridge } from '../test-support/fake-bridge';
import { playlistOf, plays, track } from '../test-support/playlists';
import type { AutosaveData, Config } from './types';

const SAVED_AT = '2026-03-14T21:30:00.123456+00:00';
const SAVED_AT_MS = Date.UTC(2026, 2, 14, 21, 30, 0, 123);
const START = Date.UTC(2026, 2, 14, 21, 0, 0);

let bridge: FakeBridge;
let pinia: Pinia;
let wrapper: VueWrapper | null = null;
let router: Router;

function storedConfig(changes: Partial<Config> = {}): Config {
  return { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), language: 'en', ...changes };
}

function runningSession(originalPath: string | null = '/home/dj/sets/friday.json'): AutosaveData {
  return {
    playlist: playlistOf(
      [
        track('done', { playHistory: plays(['2026-03-14T21:00:00.000Z', '2026-03-14T21:04:00.000Z']) }),
        track('open', { isPlaying: true, playHistory: plays(['2026-03-14T21:20:00.000Z']) }),
      ],
      { recordingStartTime: START },
    ),
    originalPath,
    savedAt: SAVED_AT,
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) {
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

async function start(path = '/'): Promise<VueWrapper> {
  router = createRouter({ history: createMemoryHistory(), routes });
  await router.push(path);
  wrapper = mount(App, { global: { plugins: [pinia, router, i18n] }, attachTo: document.body });
  await router.isReady();
  await settle();
  return wrapper;
}

const recoveryDialog = () => document.body.querySelector('.recovery-modal');
const aboutDialog = () => document.body.querySelector('.about-dialog');
const commands = () => bridge.calls.filter((c) => !c.cmd.startsWith('log_')).map((c) => c.cmd);
const autosaveStarted = () => bridge.callsOf('log_info').some((a) => a.message === 'Autosave system initialized');
// What the main area shows below its notices.
const shownInMain = (app: VueWrapper) => [...app.find('.main').element.children].filter((child) => !child.matches('.notices'));

beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  setCurrentLanguage('fr');
  bridge = installFakeBridge();
  bridge.handle('get_ws_status', { ready: false, port: 9876, connected_clients: 0 });
  bridge.handle('load_config', storedConfig());
  bridge.handle('load_autosave', null);
  bridge.handle('delete_autosave', null);
  bridge.handle('save_config', null);
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  // Deck icons for the overlay: none in these tests.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  bridge.uninstall();
  vi.unstubAllGlobals();
  setCurrentLanguage('fr');
});

describe('start-up', () => {
  it('shows the spinner until the configuration is in, then the view; no autosave found starts the autosave', async () => {
    let answer!: (config: Config) => void;
    bridge.handle('load_config', () => new Promise<Config>((resolve) => (answer = resolve)));
    const app = await start();
    expect(app.find('.loading .loading-spinner').exists()).toBe(true);
    expect(shownInMain(app)).toHaveLength(1);
    expect(autosaveStarted()).toBe(false);

    answer(storedConfig({ sidebarCollapsed: true }));
    await settle();
    expect(app.find('.loading').exists()).toBe(false);
    expect(shownInMain(app).length).toBeGreaterThan(0);
    expect(commands().filter((c) => c.startsWith('load_'))).toEqual(['load_config', 'load_autosave']);
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);
    // The stored configuration is in force: language and sidebar state.
    expect(app.find('.nav-label').exists()).toBe(false);
    expect(app.find('.sidebar').classes()).toContain('collapsed');
    expect(useConfigStore().language).toBe('en');
  });

  it('with an autosave found shows the recovery dialog and holds the autosave back', async () => {
    bridge.handle('load_autosave', runningSession());
    const app = await start();
    expect(app.find('.loading').exists()).toBe(false);
    expect(recoveryDialog()).not.toBeNull();
    expect(autosaveStarted()).toBe(false);
  });

  it.each([
    ['no autosave', null, false, true],
    ['an autosave', runningSession(), true, false],
  ])('a configuration that cannot be read: defaults, and with %s recovery and autosave still work', async (_name, found, dialog, autosave) => {
    bridge.fail('load_config', 'missing field `decks` at line 3 column 1');
    bridge.handle('load_autosave', found);
    const app = await start();
    expect(console.error).toHaveBeenCalledWith('Failed to load config:', 'missing field `decks` at line 3 column 1');
    expect(useConfigStore().config).toEqual(JSON.parse(JSON.stringify(DEFAULT_CONFIG)));
    expect(app.find('.loading').exists()).toBe(false);
    expect(recoveryDialog() !== null).toBe(dialog);
    expect(autosaveStarted()).toBe(autosave);
  });

  it('an autosave that cannot be read: no recovery, the view shows and autosave starts as usual', async () => {
    // The native side has already set the unreadable file aside; a new autosave may replace it.
    bridge.fail('load_autosave', 'Failed to parse autosave: expected value at line 1 column 1');
    const app = await start();
    expect(console.error).toHaveBeenCalledWith('Failed to load autosave:', 'Failed to parse autosave: expected value at line 1 column 1');
    expect(app.find('.loading').exists()).toBe(false);
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);
  });

  it('a configuration that the store cannot take counts as a failed load', async () => {
    bridge.answerOffContract('load_config', null);
    const app = await start();
    expect(console.error).toHaveBeenCalledWith('Failed to load config:', expect.anything());
    expect(app.find('.loading').exists()).toBe(false);
    expect(autosaveStarted()).toBe(true);
  });
});

describe('the notice of stored files that could not be read', () => {
  const notice = () => document.body.querySelector('.stored-files-notice');
  const entries = () =>
    [...document.body.querySelectorAll('.stored-files-notice .stored-file')].map((entry) => ({
      file: entry.querySelector('.stored-file-name code')?.textContent,
      text: entry.querySelector('.stored-file-text')?.textContent,
      keptAs: entry.querySelector('.stored-file-kept code')?.textContent ?? null,
    }));
  const configKept = '/c/config.json.unreadable-20261217-120000';
  const autosaveKept = '/c/autosave.json.unreadable-20261217-120000';
  const en = {
    settingsKept: 'This file could not be read. It was set aside and kept under the name below; the application starts with the default settings.',
    settingsLeft: 'This file could not be read and was left as it is. The application starts with the default settings, and settings changed now are not saved over the file until the next start.',
    autosaveKept: 'This file could not be read. It was set aside and kept under the name below: work not saved in the last session may still be in it.',
    autosaveLost: 'This file could not be read and could not be kept: the autosaves of this session replace it.',
    autosaveNotAFile:
      'This is not a file (a folder or a FIFO, for example); it was left as it is, and the autosaves of this session cannot be written until it is moved away.',
  };

  it.each([
    [
      'a damaged configuration, set aside',
      `key must be a string at line 1 column 19; the file was kept as ${configKept}`,
      null,
      [{ file: 'config.json', text: en.settingsKept, keptAs: configKept }],
    ],
    [
      'a configuration that could not be set aside',
      'key must be a string at line 1 column 19; it could not be set aside: Permission denied (os error 13)',
      null,
      [{ file: 'config.json', text: en.settingsLeft, keptAs: null }],
    ],
    ['a configuration that could not be read', 'Input/output error (os error 5)', null, [{ file: 'config.json', text: en.settingsLeft, keptAs: null }]],
    [
      'a damaged autosave, set aside',
      null,
      `Failed to parse autosave: EOF while parsing a value at line 1 column 0; the file was kept as ${autosaveKept}`,
      [{ file: 'autosave.json', text: en.autosaveKept, keptAs: autosaveKept }],
    ],
    [
      'an autosave that could not be set aside',
      null,
      'Failed to parse autosave: trailing comma at line 1 column 9; it could not be set aside: File exists (os error 17)',
      [{ file: 'autosave.json', text: en.autosaveLost, keptAs: null }],
    ],
    [
      'a folder in the place of both, left where it is',
      'Is a directory (os error 21); it was left where it is: only a regular file is set aside',
      'Failed to read autosave: Is a directory (os error 21); it was left where it is: only a regular file is set aside',
      [
        { file: 'config.json', text: en.settingsLeft, keptAs: null },
        { file: 'autosave.json', text: en.autosaveNotAFile, keptAs: null },
      ],
    ],
    [
      'both',
      `expected value at line 1 column 1; the file was kept as ${configKept}`,
      'Failed to read autosave: Permission denied (os error 13)',
      [
        { file: 'config.json', text: en.settingsKept, keptAs: configKept },
        { file: 'autosave.json', text: en.autosaveLost, keptAs: null },
      ],
    ],
  ])('%s: the window says which file, and where it was kept or that it could not be', async (_name, configError, autosaveError, told) => {
    // Without a configuration the interface speaks the language it had; English here.
    setCurrentLanguage('en');
    if (configError !== null) bridge.fail('load_config', configError);
    if (autosaveError !== null) bridge.fail('load_autosave', autosaveError);
    await start();
    expect(notice()?.querySelector('.notice-title')?.textContent).toBe('Files that could not be read');
    expect(entries()).toEqual(told);
    expect(autosaveStarted()).toBe(true);

    (notice()?.querySelector('.notice-actions button') as HTMLButtonElement).click();
    await settle();
    expect(notice()).toBeNull();
  });

  it("tells it in the DJ's language", async () => {
    bridge.handle('load_config', storedConfig({ language: 'ja' }));
    bridge.fail('load_autosave', `Failed to read autosave: stream did not contain valid UTF-8; the file was kept as ${autosaveKept}`);
    await start();
    expect(notice()?.querySelector('.notice-title')?.textContent).toBe('読み込めなかったファイル');
    expect(entries()).toEqual([
      {
        file: 'autosave.json',
        text: 'このファイルを読み込めませんでした。下の名前で別に保管しました。前回のセッションで保存していない作業が残っている可能性があります。',
        keptAs: autosaveKept,
      },
    ]);
  });

  it('says nothing when every file was read, or when only the answer could not be taken', async () => {
    await start();
    expect(notice()).toBeNull();
    wrapper?.unmount();
    wrapper = null;
    bridge.answerOffContract('load_config', null);
    await start();
    expect(notice()).toBeNull();
  });
});

describe('the notice of a failed autosave', () => {
  const notice = () => document.body.querySelector('.autosave-failure');
  const told = () => {
    const shown = notice();
    return shown && [shown.querySelector('h3')?.textContent, ...[...shown.querySelectorAll('code')].map((code) => code.textContent)];
  };
  const readOnly = 'Failed to write autosave: Read-only file system (os error 30)';
  const diskFull = 'Failed to write autosave: No space left on device (os error 28)';
  const title = 'Crash recovery is not being saved';

  afterEach(() => vi.useRealTimers());

  it('shows the first failure of a run of them once, with the file and the cause; an autosave that lands takes it away', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    bridge.fail('save_autosave', readOnly);
    await start();
    const tick = async () => {
      vi.advanceTimersByTime(30_000);
      await settle();
    };
    expect(notice()).toBeNull();

    usePlaylistStore().setMixName('Friday');
    await settle();
    expect(told()).toEqual([title, 'autosave.json', readOnly]);
    await tick();
    await tick();
    expect([bridge.callsOf('save_autosave').length, document.body.querySelectorAll('.autosave-failure').length]).toEqual([3, 1]);

    // Closed, it stays closed while the autosave keeps failing.
    (notice()!.querySelector('button') as HTMLButtonElement).click();
    await settle();
    await tick();
    await tick();
    expect([bridge.callsOf('save_autosave').length, notice()]).toEqual([5, null]);

    // Once an autosave lands, the next failure is told again, and the next landing clears it.
    bridge.handle('save_autosave', null);
    await tick();
    expect(notice()).toBeNull();
    bridge.fail('save_autosave', diskFull);
    await tick();
    expect(told()).toEqual([title, 'autosave.json', diskFull]);
    bridge.handle('save_autosave', null);
    await tick();
    expect(notice()).toBeNull();
  });

  it('goes when the playlist is saved, which leaves nothing to recover, and is not told again in that run of failures', async () => {
    bridge.fail('save_autosave', readOnly);
    await start();
    const store = usePlaylistStore();
    store.setMixName('Friday');
    await settle();
    expect(told()).toEqual([title, 'autosave.json', readOnly]);
    store.markSaved('/home/dj/sets/friday.json');
    await settle();
    expect(notice()).toBeNull();
    store.setMixName('Friday late');
    await settle();
    expect([bridge.callsOf('save_autosave').length, notice()]).toEqual([2, null]);
  });
});

describe('the recovery dialog', () => {
  function rows(): [string, string][] {
    return [...document.body.querySelectorAll('.recovery-info .info-row')].map((row) => [
      row.querySelector('.info-label')!.textContent!,
      row.querySelector('.info-value')!.textContent!,
    ]);
  }

  it('describes the session found, in the configured language', async () => {
    bridge.handle('load_autosave', runningSession('C:\\Users\\dj\\sets\\friday.json'));
    await start();
    expect(recoveryDialog()!.querySelector('h2')!.textContent).toBe('Unsaved session detected');
    expect(rows()).toEqual([
      ['Mix name:', 'Friday set'],
      ['Track count:', '2'],
      ['Saved at:', new Date(SAVED_AT_MS).toLocaleString()],
      ['Original file:', 'friday.json'],
    ]);
    expect(document.body.querySelector('.info-value.file-path')).not.toBeNull();
    const buttons = [...recoveryDialog()!.querySelectorAll('.recovery-actions button')];
    expect(buttons.map((b) => [b.className, b.textContent])).toEqual([
      ['secondary', 'Discard'],
      ['primary', 'Recover'],
    ]);
  });

  it('shows "untitled" for an empty name and no file row without an original path', async () => {
    const data = runningSession(null);
    data.playlist.name = '';
    bridge.handle('load_config', storedConfig({ language: 'fr' }));
    bridge.handle('load_autosave', data);
    await start();
    expect(rows().map(([label]) => label)).toEqual(['Nom du mix:', 'Nombre de morceaux:', 'Sauvegardé le:']);
    expect(rows()[0][1]).toBe('Sans titre');
  });

  it('a click on its backdrop does nothing', async () => {
    bridge.handle('load_autosave', runningSession());
    await start();
    (document.body.querySelector('.recovery-overlay') as HTMLElement).click();
    await settle();
    expect(recoveryDialog()).not.toBeNull();
  });

  it('Recover loads the session closed at savedAt as unsaved work, keeps the original path and the autosave, and starts the autosave', async () => {
    bridge.handle('load_autosave', runningSession());
    const app = await start();
    (recoveryDialog()!.querySelector('button.primary') as HTMLElement).click();
    await settle();

    const store = usePlaylistStore();
    expect(store.playlist.recordingEndTime).toBe(SAVED_AT_MS);
    expect(store.recordingEndTime).toBe(SAVED_AT_MS);
    expect(store.isRecording).toBe(false);
    const open = store.playlist.tracks.find((t) => t.id === 'open')!;
    expect(open.isPlaying).toBe(false);
    expect(open.playHistory).toEqual([{ startedAt: '2026-03-14T21:20:00.000Z', endedAt: SAVED_AT }]);
    expect(store.currentFilePath).toBe('/home/dj/sets/friday.json');
    // autosave.json is the recovered work's only copy on disk: it stays, and the work
    // shows as unsaved, until it is saved.
    expect(store.isDirty).toBe(true);
    expect(app.find('.dirty-indicator').exists()).toBe(true);
    expect(bridge.callsOf('delete_autosave')).toHaveLength(0);
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);

    bridge.handle('save_playlist', 'v1');
    await app.find('.save-btn').trigger('click');
    await settle();
    expect(bridge.callsOf('save_playlist').map((a) => a.path)).toEqual(['/home/dj/sets/friday.json']);
    expect(store.isDirty).toBe(false);
    expect(bridge.callsOf('delete_autosave')).toHaveLength(1);
  });

  it('recovered work stays unsaved through undo and redo', async () => {
    bridge.handle('load_autosave', runningSession());
    await start();
    (recoveryDialog()!.querySelector('button.primary') as HTMLElement).click();
    await settle();
    const store = usePlaylistStore();
    store.setMixName('renamed');
    store.undo();
    expect([store.mixName, store.isDirty]).toEqual(['Friday set', true]);
  });

  it('Recover of a session without a file leaves the playlist without a path', async () => {
    bridge.handle('load_autosave', runningSession(''));
    await start();
    (recoveryDialog()!.querySelector('button.primary') as HTMLElement).click();
    await settle();
    expect(usePlaylistStore().currentFilePath).toBeNull();
  });

  it('Discard deletes the autosave and keeps the empty new playlist', async () => {
    bridge.handle('load_autosave', runningSession());
    await start();
    (recoveryDialog()!.querySelector('button.secondary') as HTMLElement).click();
    await settle();
    const store = usePlaylistStore();
    expect(store.playlist.tracks).toEqual([]);
    expect(store.currentFilePath).toBeNull();
    expect(bridge.callsOf('delete_autosave')).toHaveLength(1);
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);
  });

  it('a failed delete after Discard still closes the dialog and starts the autosave', async () => {
    bridge.handle('load_autosave', runningSession());
    bridge.fail('delete_autosave', 'Failed to delete autosave: Permission denied');
    await start();
    (recoveryDialog()!.querySelector('button.secondary') as HTMLElement).click();
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to delete autosave:', 'Failed to delete autosave: Permission denied');
    expect(bridge.callsOf('log_warning')).toContainEqual({
      category: 'AUTOSAVE',
      message: 'Failed to delete autosave',
      details: 'Failed to delete autosave: Permission denied',
    });
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);
  });

  it('a session that cannot be loaded keeps the autosave and the dialog, and Discard still works', async () => {
    bridge.handle('load_autosave', runningSession());
    vi.spyOn(usePlaylistStore(), 'loadRecoveredPlaylist').mockImplementation(() => {
      throw new TypeError('unreadable record');
    });
    await start();
    (recoveryDialog()!.querySelector('button.primary') as HTMLElement).click();
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to recover session:', expect.anything());
    expect(bridge.callsOf('delete_autosave')).toHaveLength(0);
    expect(recoveryDialog()).not.toBeNull();
    (recoveryDialog()!.querySelector('button.secondary') as HTMLElement).click();
    await settle();
    expect(recoveryDialog()).toBeNull();
    expect(autosaveStarted()).toBe(true);
  });

  it('a double click on Recover loads once', async () => {
    bridge.handle('load_autosave', runningSession());
    await start();
    const recover = recoveryDialog()!.querySelector('button.primary') as HTMLElement;
    recover.click();
    recover.click();
    await settle();
    expect(bridge.callsOf('log_action').filter((a) => a.action === 'Load playlist')).toHaveLength(1);
  });
});

describe('the sidebar', () => {
  it('links the three views, marking the current one', async () => {
    const app = await start('/setup');
    const links = app.findAll('a.nav-link');
    expect(links.map((l) => [l.attributes('href'), l.find('.nav-label').text(), l.classes('active')])).toEqual([
      ['/', 'Playlist', false],
      ['/setup', 'Setup', true],
      ['/preview', 'Preview', false],
    ]);
    await router.push('/preview');
    await settle();
    expect(app.findAll('a.nav-link').map((l) => l.classes('active'))).toEqual([false, false, true]);
  });

  it('collapses and stores the configuration; the state stays even when storing fails', async () => {
    const app = await start();
    expect(app.find('.logo-text').text() + app.find('.logo-accent').text()).toBe('Tracklume');
    expect(app.find('.btn-chevron').classes()).toContain('expanded');
    await app.find('.btn-chevron').trigger('click');
    await settle();
    expect(app.find('.sidebar').classes()).toContain('collapsed');
    expect(app.find('.btn-chevron').classes()).not.toContain('expanded');
    expect(app.findAll('.logo img').map((i) => [i.attributes('src'), i.attributes('alt')])).toEqual([
      ['/images/TKM_logo_T.png', 'T'],
      ['/images/TKM_logo_KM.png', 'KM'],
    ]);
    expect(app.find('.nav-label').exists()).toBe(false);
    expect(app.find('.ws-status').classes()).toContain('collapsed');
    expect(app.find('.ws-text').exists()).toBe(false);
    expect(bridge.callsOf('save_config')).toEqual([{ config: storedConfig({ sidebarCollapsed: true }) }]);

    bridge.fail('save_config', 'Read-only file system');
    await app.find('.btn-chevron').trigger('click');
    await settle();
    expect(app.find('.sidebar').classes()).not.toContain('collapsed');
    expect(console.error).toHaveBeenCalledWith('Failed to save config:', 'Read-only file system');
  });
});

describe('the about box', () => {
  it('opens from the sidebar, shows the version, opens links with the opener and closes', async () => {
    bridge.handle('plugin:opener|open_url', null);
    const app = await start();
    await app.find('.about-link').trigger('click');
    expect(aboutDialog()).not.toBeNull();
    expect(aboutDialog()!.querySelector('.about-version')!.textContent).toBe(`v${version}`);
    const labels = [...aboutDialog()!.querySelectorAll('.about-link-item')].map((b) => b.textContent!.trim());
    expect(labels).toEqual(['Documentation', 'Discord', 'Instagram', 'Donate']);
    (aboutDialog()!.querySelector('.about-link-item.donate') as HTMLElement).click();
    await settle();
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: expect.stringMatching(/^https:\/\//) }]);

    (aboutDialog() as HTMLElement).click();
    await settle();
    expect(aboutDialog()).not.toBeNull();
    (document.body.querySelector('.about-overlay') as HTMLElement).click();
    await settle();
    expect(aboutDialog()).toBeNull();

    await app.find('.about-link').trigger('click');
    (aboutDialog()!.querySelector('.about-actions button.secondary') as HTMLElement).click();
    await settle();
    expect(aboutDialog()).toBeNull();
  });

  it('a refused opener only writes a console line', async () => {
    bridge.fail('plugin:opener|open_url', 'opener refused');
    const app = await start();
    await app.find('.about-link').trigger('click');
    (aboutDialog()!.querySelector('.author-link') as HTMLElement).click();
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to open URL:', 'opener refused');
    expect(aboutDialog()).not.toBeNull();
  });
});

describe('the main area', () => {
  it('shows nothing for a path outside the route table', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const app = await start('/nowhere');
    expect(shownInMain(app)).toHaveLength(0);
    expect(app.findAll('a.nav-link.active')).toHaveLength(0);
  });

  it('leaving the playlist view and coming back leaves the autosave timer running', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await start();
      expect(vi.getTimerCount()).toBe(1);
      await router.push('/setup');
      await settle();
      await router.push('/');
      await settle();
      expect(vi.getTimerCount()).toBe(1);
      expect(bridge.callsOf('log_info').filter((a) => String(a.message).startsWith('Autosave timer started'))).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the frame teardown', () => {
  it('removes the overlay listeners, the media listener and the autosave timer', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await start();
      expect(bridge.listenerCount('ws:client-connected')).toBe(1);
      expect(vi.getTimerCount()).toBe(1);
      wrapper!.unmount();
      wrapper = null;
      await settle();
      expect(bridge.listenerCount('ws:client-connected')).toBe(0);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
