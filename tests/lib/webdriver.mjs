// A small WebDriver client for WebKitWebDriver driving the real Tracklume window.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { WebSocket } from 'ws';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A fresh home for one run of the program: its own XDG directories, quiet GTK logs, and the
// per-user directories derived from the application identifier in shell-config/identity.json.
export function isolatedHome(prefix) {
  const identityFile = new URL('../../shell-config/identity.json', import.meta.url);
  const { identifier } = JSON.parse(readFileSync(identityFile, 'utf8'));
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
  };
  return { home, env, configDir: join(home, 'config', identifier), dataDir: join(home, 'data', identifier) };
}

// Removes the home of a run once its program has ended (the web processes may still be
// writing their caches for a moment: the removal retries).
export async function removeHome(home) {
  await sleep(300);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Polls `check` (which may return a promise) until it gives a truthy value, and returns
// that value; fails naming `what` after `timeoutMs`.
export async function until(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export class Driver {
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.session = null;
    this.stdout = '';
    this.stderr = '';
  }

  // Starts WebKitWebDriver and waits until it answers. With `ownMounts` the driver, and the
  // program it starts, get a mount namespace of their own, in which `mountReadOnly` can take
  // a folder's writing away from them (root passes every permission check, but not a
  // read-only mount). `launch` may wrap the command line further (mounts made before the
  // driver starts, for example).
  static async start(env, { ownMounts = false, launch = (argv) => argv } = {}) {
    const port = await freePort();
    const command = ['/usr/bin/WebKitWebDriver', `--port=${port}`];
    if (ownMounts) command.unshift('unshare', '--mount', '--propagation', 'private', '--');
    // The program's console reaches us through the driver, which it inherits from.
    const [program, ...args] = launch(command);
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const driver = new Driver(port, child);
    child.stdout.on('data', (chunk) => { driver.stdout += chunk; });
    child.stderr.on('data', (chunk) => { driver.stderr += chunk; });
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`${driver.base}/status`);
        if (res.ok) return driver;
      } catch {
        /* not listening yet */
      }
      await sleep(50);
    }
    child.kill();
    throw new Error('WebKitWebDriver did not start');
  }

  // In the driver's own mount namespace: `folder` mounted over itself read-only, or that
  // mount taken away again.
  mountReadOnly(folder, readOnly = true) {
    const inNamespace = (...command) => execFileSync('nsenter', ['--target', String(this.child.pid), '--mount', '--', ...command]);
    if (!readOnly) return void inNamespace('umount', folder);
    inNamespace('mount', '--bind', folder, folder);
    inNamespace('mount', '-o', 'remount,bind,ro', folder);
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession(binary) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    this.session = value.sessionId;
    await this.request('POST', `/session/${this.session}/timeouts`, { script: 20000, pageLoad: 20000 });
    return value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  execute(script, ...args) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }

  executeAsync(script, ...args) {
    return this.request('POST', this.s('/execute/async'), { script, args });
  }

  // invoke() through the page's bridge: {ok, value} or {ok: false, error}.
  invoke(cmd, args) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__TRACKLUME__.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args ?? {},
    );
  }

  // Switches the window to `theme` through the settings store, once the page shows it. The
  // colours are still on their way then; `settled` waits until their transitions are over.
  async setTheme(theme, { settled = false } = {}) {
    await this.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('config').setTheme(arguments[0]);",
      theme,
    );
    await this.waitFor('return document.documentElement.dataset.theme === arguments[0];', 5000, theme);
    if (settled) await this.waitFor('return document.getAnimations().every((a) => !(a instanceof CSSTransition));', 5000);
  }

  // The window as the X server shows it, into the PNG file `path`, once the page has drawn
  // its latest frame. WebDriver's own screenshot waits for the page's next frame, which a page
  // at rest never draws in this web view: that screenshot, and every later one of the session,
  // then waits for ever.
  async screenshot(path) {
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const window = x11Windows().find((w) => w.title === 'Tracklume' && w.width > 100);
    mkdirSync(dirname(path), { recursive: true });
    execFileSync('/usr/bin/import-im6.q16', ['-window', window.id, path]);
  }

  // The program's overlay server status once it listens: { ready, port, connected_clients }.
  overlayServer() {
    return until(async () => {
      const answer = await this.invoke('get_ws_status');
      return answer.ok && answer.value.ready ? answer.value : null;
    }, 'the overlay server');
  }

  async waitFor(script, timeoutMs = 10000, ...args) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await this.execute(script, ...args);
      if (last) return last;
      await sleep(50);
    }
    throw new Error(`timed out waiting for: ${script} (last: ${JSON.stringify(last)})`);
  }

  async findElement(css) {
    const value = await this.request('POST', this.s('/element'), { using: 'css selector', value: css });
    return value;
  }

  switchToFrame(element) {
    return this.request('POST', this.s('/frame'), { id: element });
  }

  switchToTop() {
    return this.request('POST', this.s('/frame'), { id: null });
  }

  title() {
    return this.request('GET', this.s('/title'));
  }

  url() {
    return this.request('GET', this.s('/url'));
  }

  windowRect() {
    return this.request('GET', this.s('/window/rect'));
  }

  // The process id of the program this driver started, or null once it has ended (a process
  // that has ended and not yet been reaped by the driver counts as ended).
  program() {
    const read = (file) => {
      try {
        return readFileSync(file, 'utf8');
      } catch {
        return '';  // gone meanwhile
      }
    };
    const tasks = `/proc/${this.child.pid}/task`;
    const children = existsSync(tasks) ? readdirSync(tasks).flatMap((task) => read(`${tasks}/${task}/children`).split(' ')) : [];
    for (const child of children.filter(Boolean)) {
      const [, name, state] = /^\d+ \((.*)\) (\S)/.exec(read(`/proc/${child}/stat`)) ?? [];
      if (name?.startsWith('tracklume') && state !== 'Z') return Number(child);
    }
    return null;
  }

  async quit() {
    if (this.session) {
      try {
        await this.request('DELETE', this.s(''));
      } catch {
        /* the program may already be gone */
      }
      this.session = null;
    }
    this.child.kill();
  }
}

export { ELEMENT };

// The X11 top-level windows named "Tracklume": [{id, title, width, height, x, y}].
export function x11Windows() {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const windows = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "([^"]*)": \(([^)]*)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m) windows.push({ id: m[1], title: m[2], cls: m[3], width: +m[4], height: +m[5], x: +m[6], y: +m[7] });
  }
  return windows;
}

// Asks the top-level window titled `title` to close as a window manager does (WM_DELETE_WINDOW,
// through the tkm_x11_close helper that `helper` names); resolves once the request is sent.
export function closeAsWindowManager(helper, title = 'Tracklume') {
  return new Promise((resolve, reject) => {
    execFile(helper, [title, '15000'], (error) => (error ? reject(new Error(`no window titled ${title}`)) : resolve()));
  });
}

export function screenSize() {
  const out = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return { width: +out.match(/Width: (\d+)/)[1], height: +out.match(/Height: (\d+)/)[1] };
}

// A WebSocket client of the program's overlay server, open when this resolves; `origin` is the
// Origin header it sends (none when undefined, as a control surface).
export function openWebSocket(port, origin) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://localhost:${port}/tkm`, { origin });
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

// Where the page's viewport lies on the screen: the Tracklume window found among the X
// windows, and the offset from page to screen coordinates found by one real pointer move.
export async function pageOnScreen(driver, input) {
  const window = x11Windows().find((w) => w.title === 'Tracklume' && w.width > 100);
  await driver.execute("addEventListener('mousemove', (e) => (window.__pointer = [e.clientX, e.clientY]), true);");
  await input.move(window.x + 300, window.y + 300);
  const [x, y] = await driver.waitFor('return window.__pointer;');
  return { window, toScreen: [window.x + 300 - x, window.y + 300 - y] };
}

// The controls of the page that something else lies over at their middle, where a click
// would not reach them, looked at one window height at a time down the whole page:
// [{ control, at }]. A control that lets the pointer through (the row's drag handle) is
// no control. The page is left at its top.
export function coveredControls(driver) {
  return driver.execute(`const page = document.scrollingElement, covered = [];
    const name = (e) => e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join('') + (e.textContent.trim() ? ' "' + e.textContent.trim().slice(0, 30) + '"' : '');
    for (let top = 0; ; top += innerHeight) {
      page.scrollTo(0, top);
      for (const control of document.querySelectorAll('button, input, select, textarea, a[href]')) {
        if (!control.checkVisibility() || getComputedStyle(control).pointerEvents === 'none') continue;
        const box = control.getBoundingClientRect();
        const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
        if (x < 0 || x >= innerWidth || y < 0 || y >= innerHeight) continue;
        const hit = document.elementFromPoint(x, y);
        if (!hit || !control.contains(hit)) covered.push({ control: name(control), at: [Math.round(x), Math.round(y + scrollY)], over: hit && name(hit) });
      }
      if (top + innerHeight >= page.scrollHeight) break;
    }
    page.scrollTo(0, 0);
    return covered;`);
}

// A real overlay client on the program's WebSocket port, connected when this resolves;
// `onPlaying` hears the track list of every "PLAYING_UPDATE" message.
export async function overlayClient(port, onPlaying) {
  const client = new WebSocket(`ws://127.0.0.1:${port}/`);
  client.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.type === 'PLAYING_UPDATE') onPlaying(message.payload.tracks);
  });
  await new Promise((resolve, reject) => {
    client.once('open', resolve);
    client.once('error', reject);
  });
  return client;
}

// Real pointer and keyboard input through the X server (the tkm_x11_input helper): what a
// mouse and a keyboard do, for what WebDriver's simulated input does not give the same way
// or cannot reach (the program's native dialogs). In WebKitGTK 2.50 a WebDriver wheel action
// scrolls and at once scrolls back, and the page meets both. Each call resolves once the X
// server has taken the input.
export function x11Input(helper) {
  const child = spawn(helper, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const answer = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const { resolve, reject } = waiting.shift();
      if (answer === 'ok') resolve();
      else reject(new Error(`tkm_x11_input: ${answer}`));
    }
  });
  const send = (line) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${line}\n`);
    });
  return {
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    press: (button = 1) => send(`press ${button}`),
    release: (button = 1) => send(`release ${button}`),
    click: (button) => send(`click ${button}`),
    keys: (names) => send(`keys ${names}`),
    type: (text) => send(`type ${text}`),
    close: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}
