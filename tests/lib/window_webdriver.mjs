// The real Tracklume window under Xvfb, driven through WebKitWebDriver.
// Run by ctest (label "window") as: xvfb-run -a node --test window_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, existsSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, ELEMENT, isolatedHome, removeHome, screenSize, until, x11Windows } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const { home, env, dataDir } = isolatedHome('tkm-window-');

// An overlay page as streaming software keeps it while the program is down: it tries to connect
// every 20 ms and, once in, asks for the decks and keeps every message with its arrival time.
const overlays = [];
function retryingOverlay(port) {
  const overlay = { socket: null, openedAt: null, messages: [], stopped: false };
  overlays.push(overlay);
  (async () => {
    const { WebSocket } = await import('ws');
    while (!overlay.stopped && !overlay.socket) {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/tkm`, { origin: 'http://localhost' });
      // At once: the server's greeting may come in the same read as its handshake answer.
      socket.on('message', (data) => overlay.messages.push(JSON.parse(String(data))));
      const opened = await new Promise((resolve) => {
        socket.once('open', () => resolve(true));
        socket.once('error', () => resolve(false));
      });
      if (!opened) {
        await sleep(20);
        continue;
      }
      overlay.openedAt = Date.now();
      overlay.socket = socket;
      socket.send(JSON.stringify({ type: 'GET_DECKS_CONFIG', payload: {} }));
    }
  })();
  return overlay;
}
const kinds = (messages) => messages.map((m) => m.type);

function sessionLog() {
  const logs = join(dataDir, 'logs');
  const files = readdirSync(logs).filter((f) => f.startsWith('tkm_log_'));
  assert.equal(files.length, 1);
  return readFileSync(join(logs, files[0]), 'utf8');
}

describe('Tracklume window', () => {
  let driver;
  let early;  // an overlay already trying to connect when the program starts
  let pageUpAt;

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    early = retryingOverlay(9876);
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor(
      "return document.readyState === 'complete' && !!window.__TRACKLUME__ && location.href;",
      15000,
    );
    pageUpAt = Date.now();
  });

  after(async () => {
    for (const overlay of overlays) {
      overlay.stopped = true;
      overlay.socket?.close();
    }
    await driver?.quit();
    await removeHome(home);
  });

  it('opens one window "Tracklume", 1200 x 800, centred on the screen, showing index.html', async () => {
    const windows = x11Windows().filter((w) => w.title === 'Tracklume' && w.width > 100);
    assert.equal(windows.length, 1, JSON.stringify(x11Windows()));
    const [win] = windows;
    const screen = screenSize();
    assert.equal(win.width, 1200);
    assert.equal(win.height, 800);
    assert.equal(win.x, (screen.width - 1200) / 2);
    assert.equal(win.y, (screen.height - 800) / 2);
    const rect = await driver.windowRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
    assert.equal(await driver.url(), 'tracklume://localhost/');
    assert.equal(await driver.title(), 'Tracklume');
  });

  it('shows the window (screenshot)', async () => {
    // Once the interface has drawn something.
    await driver.waitFor('return document.body.innerText.trim().length > 0;', 15000);
    mkdirSync(outDir, { recursive: true });
    const file = join(outDir, 'tracklume-window.png');
    // The window draws a moment after the page has content: an empty screen compresses
    // to almost nothing, so take the picture again until it shows something.
    for (let attempt = 0; attempt < 40; attempt++) {
      execFileSync('/usr/bin/import-im6.q16', ['-window', 'root', file]);
      if (readFileSync(file).length > 5000) break;
      await sleep(250);
    }
    assert.ok(readFileSync(file).length > 5000, 'the screen stayed empty');
    await driver.screenshot(join(outDir, 'tracklume-page.png'));
  });

  it('greets an overlay that connected while the program started, and answers its request for the decks', async () => {
    await until(() => early.socket, 'the early overlay to connect');
    assert.ok(early.openedAt < pageUpAt, 'the overlay connected before the page was up');
    const wanted = ['CONFIG_UPDATE', 'RECORDING_STATUS', 'PLAYING_UPDATE', 'DECKS_CONFIG'];
    await until(() => wanted.every((k) => kinds(early.messages).includes(k)), `all four kinds, got ${kinds(early.messages)}`);
    const firsts = wanted.slice(0, 3).map((k) => kinds(early.messages).indexOf(k));
    assert.deepEqual([...firsts].sort((a, b) => a - b), firsts, 'settings, recording status, then the playing list');
    const greeted = early.messages.find((m) => m.type === 'CONFIG_UPDATE').payload;
    assert.equal(typeof greeted.backgroundColor, 'string');
    const decks = early.messages.find((m) => m.type === 'DECKS_CONFIG').payload.decks;
    assert.ok(decks.length > 0 && decks.every((d) => d.name && d.image), JSON.stringify(decks).slice(0, 200));

    // A second overlay later is greeted by the server alone: the first gets no greeting again,
    // only the answer to the second one's request for the decks.
    const seen = early.messages.length;
    const second = retryingOverlay(9876);
    await until(() => wanted.every((k) => kinds(second.messages).includes(k)), `the second's four kinds, got ${kinds(second.messages)}`);
    assert.deepEqual(kinds(second.messages).slice(0, 3), wanted.slice(0, 3));
    assert.deepEqual(second.messages[0], early.messages.filter((m) => m.type === 'CONFIG_UPDATE').at(-1));
    await driver.invoke('broadcast_save_result', { success: true, message: 'witness' });
    await until(() => kinds(early.messages).includes('SAVE_RESULT'), 'the witness');
    assert.deepEqual(kinds(early.messages.slice(seen)), ['DECKS_CONFIG', 'SAVE_RESULT']);
    second.socket.close();
    early.socket.close();
    // The tests below count the clients from none.
    await until(async () => (await driver.invoke('get_ws_status')).value.connected_clients === 0, 'both overlays gone');
  });

  it('starts the interface on its first view', { skip: !existsSync('frontend/dist/index.html') }, async () => {
    await driver.waitFor("return !!document.querySelector('a.nav-link.active');", 15000);
    assert.equal(await driver.execute("return document.querySelector('a.nav-link.active').getAttribute('href');"), '/');
  });

  it('serves the page with its security policy and content type in the headers', async () => {
    const headers = await driver.executeAsync(`const done = arguments[0];
      fetch(location.href).then((r) => done({
        csp: r.headers.get('content-security-policy'),
        type: r.headers.get('content-type'),
        status: r.status,
      }), (e) => done({ error: String(e) }));`);
    assert.equal(headers.status, 200);
    assert.equal(headers.type, 'text/html; charset=utf-8');
    const directives = headers.csp.split('; ');
    assert.deepEqual(directives.slice(0, 5), [
      "default-src 'self'",
      "img-src 'self' data: blob: https://api.qrserver.com https: asset:",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:* http://127.0.0.1:*",
    ]);
    assert.match(directives[5], /^script-src 'self' 'unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
    // Routes of the interface are no files: they resolve to the page, policy included.
    const route = await driver.executeAsync(`const done = arguments[0];
      fetch('/setup').then((r) => r.text().then((t) => done({
        csp: r.headers.get('content-security-policy'), page: t.includes('<title>Tracklume</title>') })));`);
    assert.equal(route.csp, headers.csp);
    assert.ok(route.page);
  });

  it('serves every embedded file byte for byte with its content type', async () => {
    const bundle = existsSync('frontend/dist/index.html') ? 'frontend/dist' : 'src/shell/fallback-page';
    const files = readdirSync(bundle, { recursive: true, withFileTypes: true })
      .filter((d) => d.isFile())
      .map((d) => join(d.parentPath ?? d.path, d.name).slice(bundle.length));
    assert.ok(files.length > 0);
    const served = await driver.executeAsync(`const [paths, done] = arguments;
      Promise.all(paths.map((p) => fetch(p).then(async (r) => {
        const digest = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
        return [p, r.status, r.headers.get('content-type'), btoa(String.fromCharCode(...new Uint8Array(digest)))];
      }))).then(done, (e) => done(String(e)));`, files);
    assert.ok(Array.isArray(served), String(served));
    for (const [path, status, type, digest] of served) {
      assert.equal(status, 200, path);
      assert.ok(type, path);
      assert.equal(digest, createHash('sha256').update(readFileSync(join(bundle, path))).digest('base64'), path);
    }
    const png = served.find(([p]) => p.endsWith('.png'));
    if (png) assert.equal(png[2], 'image/png');
  });

  it('refuses an inline script without an admitted hash', async () => {
    const ran = await driver.executeAsync(`const done = arguments[0];
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      setTimeout(() => done(window.__inlineRan), 100);`);
    assert.equal(ran, false);
  });

  it('lets the policy admit its own sources and https pictures, and only its own connections', async () => {
    const status = await driver.invoke('get_ws_status');
    const port = status.value.port;
    const result = await driver.executeAsync(`const [port, done] = arguments;
      const blocked = [];
      document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective + ' ' + e.blockedURI));
      const dataImage = new Image();
      const dataLoaded = new Promise((resolve) => { dataImage.onload = () => resolve(true); dataImage.onerror = () => resolve(false); });
      dataImage.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
      const remote = new Image();
      remote.src = 'http://pictures.example.com/cover.png';
      const attempt = (url) => fetch(url).then(() => 'answered', () => 'failed');
      Promise.all([dataLoaded, attempt('https://playlists.example.com/set.json'), attempt('http://localhost:' + port + '/tkm'),
                   attempt('http://127.0.0.1:' + port + '/tkm')])
        .then(([data]) => setTimeout(() => done({ data, blocked }), 200));`, port);
    assert.equal(result.data, true);
    const blocked = result.blocked.map((b) => b.replace(/^(\S+) (\w+:\/\/[^/]+).*$/, '$1 $2'));
    // Pictures by address may come from any https host; plain http ones stay out.
    assert.ok(blocked.includes('img-src http://pictures.example.com'), JSON.stringify(result.blocked));
    assert.ok(blocked.includes('connect-src https://playlists.example.com'), JSON.stringify(result.blocked));
    assert.ok(blocked.includes(`connect-src http://localhost:${port}`), JSON.stringify(result.blocked));
    assert.ok(!blocked.some((b) => b.includes('127.0.0.1')), JSON.stringify(result.blocked));
  });

  it('answers an application command and its argument errors', async () => {
    const config = await driver.invoke('load_config');
    assert.equal(config.ok, true, JSON.stringify(config));
    assert.equal(config.value.language, 'fr');
    assert.equal(config.value.websocketPort, 9876);
    assert.deepEqual(config.value.decks.map((d) => d.id), ['deck-1', 'deck-2']);

    const missing = await driver.invoke('log_info', { message: 'no category' });
    assert.deepEqual(missing, {
      ok: false,
      type: 'string',
      error: 'invalid args `category` for command `log_info`: command log_info missing required key category',
    });

    const logged = await driver.invoke('log_info', { category: 'TEST', message: 'from the page' });
    assert.deepEqual(logged, { ok: true, value: null });
    assert.match(sessionLog(), /\[INFO\] \[TEST\] from the page\n/);

    // A large argument travels whole (pictures reach process_image as Base64 text).
    // Cut anywhere, this playlist text would no longer parse.
    const playlist = JSON.stringify({
      id: 'big', name: 'x'.repeat(8 * 1024 * 1024), createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z', tracks: [],
    });
    const large = await driver.invoke('validate_playlist_json', { json: playlist });
    assert.equal(large.ok, true, JSON.stringify(large).slice(0, 300));
    assert.equal(large.value.errors.length, 0, JSON.stringify(large.value));
  });

  // A call in parts as the interface sends one: POSTs of at most 1 MiB to the command's
  // address, each naming its call and its place.
  const postParts = (steps) => driver.executeAsync(
    `const [steps, done] = arguments;
     const text = new TextEncoder().encode(JSON.stringify({ json: JSON.stringify({ id: 'parts', name: 'é'.repeat(1200000),
       createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', tracks: [] }) }));
     const part = 1 << 20;
     (async () => {
       const answers = [];
       for (const [query, from, to] of steps) {
         const url = 'ipc://localhost/validate_playlist_json' + query.replaceAll('SIZE', text.length);
         try {
           const response = await fetch(url, { method: 'POST', body: text.subarray(from * part, Math.min(text.length, to * part)) });
           answers.push(response.status + ' ' + (await response.text()).slice(0, 200));
         } catch (error) {
           answers.push('failed: ' + error);  // an answer the page may not read
         }
       }
       done({ size: text.length, answers });
     })();`,
    steps,
  );
  const notRun = (why) => `400 "Command validate_playlist_json was not run: its arguments could not be read: ${why}"`;

  it('runs a call sent in parts once it is whole, and refuses a part out of its place', async () => {
    const mib = 1024 * 1024;
    const { size, answers } = await postParts([
      ['?call=t1&at=0&size=SIZE', 0, 1], [`?call=t1&at=${mib}&size=SIZE`, 1, 2], [`?call=t1&at=${2 * mib}&size=SIZE`, 2, 3],
      ['?call=t2&at=0&size=SIZE', 0, 1], [`?call=t2&at=${2 * mib}&size=SIZE`, 2, 3], [`?call=t2&at=${mib}&size=SIZE`, 1, 2],
      ['?call=t3&at=0&size=SIZE', 0, 1.5],
      ['?x=1', 0, 1],
    ]);
    assert.ok(size > 2 * mib && size < 3 * mib, String(size));
    assert.equal(answers[0], '200 null');
    assert.equal(answers[1], '200 null');
    assert.match(answers[2], /^200 \{.*"errors":\[\]/);
    assert.deepEqual(answers.slice(3), [
      '200 null',
      notRun(`the part at byte ${2 * mib} of call t2 (of ${size} bytes) came where byte ${mib} of ${size} bytes was awaited`),
      notRun('call t2 has no earlier parts (the page was replaced, or an earlier part was refused)'),
      notRun(`a part of ${1.5 * mib} bytes is longer than ${mib} bytes`),
      'failed: TypeError: Load failed',
    ]);
    const refusal = 'IPC call rejected: the address names no part of a call (call=KEY&at=BYTE&size=BYTES): x=1';
    await until(() => driver.stderr.split('\n').includes(refusal), `the refusal in ${driver.stderr}`, 10000);
  });

  it('rejects an unknown command with its text', async () => {
    for (const name of ['log_debug', 'Log_Info', 'log_info ', 'log info/../x?y#z', 'journal_événement', '']) {
      const answer = await driver.invoke(name);
      assert.deepEqual(answer, { ok: false, type: 'string', error: `Command ${name} not found` });
    }
  });

  it('delivers a native event to a listener until it is removed', async () => {
    await driver.executeAsync(`const done = arguments[0];
      window.__events = [];
      window.__TRACKLUME__.listen('ws:client-connected', (e) => window.__events.push(e))
        .then((unlisten) => { window.__unlisten = unlisten; done(true); }, (e) => done(String(e)));`);
    const status = await driver.invoke('get_ws_status');
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.ready, true);

    // A real overlay client connecting makes the server raise "ws:client-connected".
    const { WebSocket } = await import('ws');
    const client = new WebSocket(`ws://127.0.0.1:${status.value.port}/`);
    await new Promise((resolve, reject) => {
      client.once('open', resolve);
      client.once('error', reject);
    });
    const events = await driver.waitFor('return window.__events.length > 0 && window.__events;');
    assert.equal(events.length, 1);
    assert.equal(events[0].event, 'ws:client-connected');
    assert.equal(typeof events[0].id, 'number');
    assert.deepEqual(events[0].payload, { client_count: 1 });

    // After unlisten, nothing more arrives: a listener that stays shows when the next event has been delivered.
    await driver.executeAsync(`const done = arguments[0];
      window.__witness = [];
      window.__TRACKLUME__.listen('ws:client-connected', (e) => window.__witness.push(e))
        .then(() => window.__unlisten()).then(() => done(true), (e) => done(String(e)));`);
    const second = new WebSocket(`ws://127.0.0.1:${status.value.port}/`);
    await new Promise((resolve, reject) => {
      second.once('open', resolve);
      second.once('error', reject);
    });
    await driver.waitFor('return window.__witness.some((e) => e.payload.client_count === 2);');
    assert.equal(await driver.execute('return window.__events.length;'), 1);
    client.close();
    second.close();
  });

  it("refuses a flooding client's commands beyond its bound until the page has taken them", async () => {
    await driver.executeAsync(`const done = arguments[0];
      window.__asked = 0;
      window.__stops = [];
      Promise.all([
        window.__TRACKLUME__.listen('ws:get-deck-candidates', () => { window.__asked += 1; }),
        window.__TRACKLUME__.listen('ws:stop-deck', (e) => window.__stops.push(e.payload.deck_id)),
      ]).then(() => done(true), (e) => done(String(e)));`);
    const status = await driver.invoke('get_ws_status');
    const { WebSocket } = await import('ws');
    const client = new WebSocket(`ws://127.0.0.1:${status.value.port}/`);
    await new Promise((resolve, reject) => {
      client.once('open', resolve);
      client.once('error', reject);
    });
    const answers = [];
    client.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.type === 'COMMAND_REFUSED') answers.push(message.payload);
    });
    // Far faster than the page takes them: most are refused, each with its line and an answer
    // on the client's socket.
    const flood = 5000;
    const ask = JSON.stringify({ type: 'GET_DECK_CANDIDATES', payload: { deck_id: 'deck-1' } });
    for (let i = 0; i < flood; i++) client.send(ask);
    const refusedLines = () => driver.stderr.split('\n').filter((l) => l.startsWith('[WS] Refused from ')).length;
    const asked = async () => driver.execute('return window.__asked;');
    // Every request is either taken by the page or refused and answered.
    await until(async () => (await asked()) + answers.length === flood, 'every request taken or answered', 60_000);
    await until(() => refusedLines() === answers.length, 'a console line for each refused request');
    assert.ok(answers.length > 0, 'some requests were refused');
    assert.deepEqual(answers[0], { command: 'GET_DECK_CANDIDATES', reason: '16 commands waiting for the interface' });
    assert.ok((await asked()) >= 16, 'the first ones reached the page');
    assert.match(driver.stderr, /\[WS\] Refused from 127\.0\.0\.1:\d+ \(16 commands waiting for the interface\): Get deck candidates: deck-1\n/);
    // The page has taken them all: the client's next command goes through.
    client.send(JSON.stringify({ type: 'STOP_DECK', payload: { deck_id: 'deck-9' } }));
    await driver.waitFor("return window.__stops.includes('deck-9');");
    client.close();
  });

  it('rejects plug-in calls outside the grant and paths outside the scope', async () => {
    assert.deepEqual(await driver.invoke('plugin:fs|remove', { path: join(dataDir, 'x') }), {
      ok: false,
      type: 'string',
      error: 'Command plugin:fs|remove not allowed by ACL',
    });
    assert.deepEqual(await driver.invoke('plugin:shell|execute', { program: 'sh' }), {
      ok: false,
      type: 'string',
      error: 'Command plugin:shell|execute not allowed by ACL',
    });
    // Granted, within the scope: the application data directory.
    mkdirSync(dataDir, { recursive: true });
    const inside = join(dataDir, 'notes.txt');
    assert.deepEqual(await driver.invoke('plugin:fs|write_text_file', { path: inside, contents: 'été' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await driver.invoke('plugin:fs|read_text_file', { path: inside }), { ok: true, value: 'été' });
    // Granted, outside the scope.
    const outside = join(home, 'outside.txt');
    const refused = await driver.invoke('plugin:fs|write_text_file', { path: outside, contents: 'x' });
    assert.deepEqual(refused, { ok: false, type: 'string', error: `forbidden path: ${outside}` });
    assert.equal(existsSync(outside), false);
    const escape = join(dataDir, '..', '..', 'escape.txt');
    assert.equal((await driver.invoke('plugin:fs|write_text_file', { path: escape, contents: 'x' })).ok, false);
    // The opener refuses other schemes before anything is launched.
    assert.deepEqual(await driver.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      type: 'string',
      error: 'Not allowed to open url file:///etc/passwd',
    });
  });

  it('shows the native open and save dialogs and answers null when they are cancelled', async () => {
    const closeWindow = (title) =>
      new Promise((resolve) => {
        execFile(process.env.TKM_X11_CLOSE, [title, '15000'], (error) => resolve(error ? error.code : 0));
      });
    const cases = [
      ['plugin:dialog|open', { title: 'Open a playlist', filters: [{ name: 'JSON', extensions: ['json'] }] }],
      ['plugin:dialog|save', { title: 'Save the playlist', defaultPath: 'My set.json', filters: [{ name: 'JSON', extensions: ['json'] }] }],
      ['plugin:dialog|open', { title: 'Import a font', filters: [{ name: 'Fonts', extensions: ['ttf', 'otf', 'woff', 'woff2'] }] }],
    ];
    for (const [command, options] of cases) {
      const [answer, closed] = await Promise.all([driver.invoke(command, { options }), closeWindow(options.title)]);
      assert.equal(closed, 0, `no dialog titled ${options.title}`);
      assert.deepEqual(answer, { ok: true, value: null });
    }
    assert.deepEqual(await driver.invoke('plugin:dialog|open', { options: { multiple: true } }), {
      ok: false,
      type: 'string',
      error: 'invalid args for command plugin:dialog|open: choosing several files is not supported',
    });
    // Granted but not provided by this shell: a clear text naming the command.
    assert.deepEqual(await driver.invoke('plugin:dialog|message', { message: 'hi' }), {
      ok: false,
      type: 'string',
      error: 'Command plugin:dialog|message is granted but not implemented by this application',
    });
  });

  it('reads and writes regular files only through the fs plug-in, replacing a file whole', async () => {
    mkdirSync(dataDir, { recursive: true });
    const fifo = join(dataDir, 'pipe.txt');
    execFileSync('mkfifo', [fifo]);
    const missing = join(dataDir, 'missing.txt');
    const cases = [
      ['plugin:fs|read_text_file', { path: fifo }, `failed to open file at path: ${fifo} with error: the path is not a regular file`],
      ['plugin:fs|write_text_file', { path: fifo, contents: 'x' }, `failed to write file at path: ${fifo} with error: the path is not a regular file`],
      ['plugin:fs|read_text_file', { path: missing }, `failed to open file at path: ${missing} with error: No such file or directory (os error 2)`],
      ['plugin:fs|write_text_file', { path: join(dataDir, 'no-folder', 'a.txt'), contents: 'x' },
        `failed to write file at path: ${join(dataDir, 'no-folder', 'a.txt')} with error: No such file or directory (os error 2)`],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await driver.invoke(command, args), { ok: false, type: 'string', error }, command);
    }
    // A write replaces the file (a new inode), never truncating the old one in place.
    const target = join(dataDir, 'set.json');
    writeFileSync(target, 'old');
    const before = execFileSync('stat', ['-c', '%i', target]).toString();
    assert.deepEqual(await driver.invoke('plugin:fs|write_text_file', { path: target, contents: 'new' }), { ok: true, value: null });
    assert.equal(readFileSync(target, 'utf8'), 'new');
    assert.notEqual(execFileSync('stat', ['-c', '%i', target]).toString(), before);
    rmSync(fifo);
  });

  it('answers plug-in options of the wrong type with an argument error and goes on', async () => {
    const cases = [
      ['plugin:dialog|open', { options: { directory: 'yes' } },
        'invalid args for command plugin:dialog|open: invalid type: string "yes", expected a boolean'],
      ['plugin:dialog|save', { options: { filters: [{ name: 7, extensions: ['json'] }] } },
        'invalid args for command plugin:dialog|save: invalid type: integer `7`, expected a string'],
      ['plugin:fs|write_text_file', { path: 5, contents: 'x' },
        'invalid args for command plugin:fs|write_text_file: invalid type: integer `5`, expected a string'],
      ['plugin:event|listen', { event: 'e', handler: 'one' },
        'invalid args for command plugin:event|listen: invalid type: string "one", expected u64'],
    ];
    for (const [command, args, error] of cases) {
      const answer = await driver.invoke(command, args);
      assert.equal(answer.ok, false, command);
      assert.ok(answer.error.startsWith(error), `${command}: ${answer.error}`);
    }
    // The process is still there and answers the next call.
    assert.equal((await driver.invoke('get_ws_status')).ok, true);
  });

  it('does not run a command for a page of another origin', async () => {
    const probe = join(dataDir, 'foreign.txt');
    await driver.execute(`const f = document.createElement('iframe');
      f.id = 'foreign';
      f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = '<p>foreign</p>';
      f.onload = () => { window.__foreignLoaded = true; };
      document.body.appendChild(f);`);
    await driver.waitFor('return window.__foreignLoaded === true;');
    const frame = await driver.findElement('#foreign');
    await driver.switchToFrame(frame);
    const seen = await driver.executeAsync(`const [path, done] = arguments;
      const result = { origin: String(self.origin), bridge: typeof window.__TRACKLUME__ };
      const post = (cmd, body) => fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body })
        .then((r) => 'answered ' + r.status, (e) => 'failed: ' + e);
      post('log_info', JSON.stringify({ category: 'FOREIGN', message: 'must not be logged' }))
        .then((a) => { result.log = a; return post('plugin:fs|write_text_file', JSON.stringify({ path, contents: 'x' })); })
        .then((a) => { result.write = a; done(result); });`, probe);
    await driver.switchToTop();
    assert.equal(seen.origin, 'null');
    assert.equal(seen.bridge, 'undefined');
    assert.match(seen.log, /^failed/);
    // Both calls reached the channel and were turned away there.
    const rejections = () => driver.stderr.split('\n').filter((l) => l === 'IPC call rejected: origin null is not the application\'s own');
    await until(() => rejections().length >= 2, `two rejections in ${driver.stderr}`, 10000);
    assert.equal(rejections().length, 2, driver.stderr);
    assert.equal(existsSync(probe), false);
    assert.doesNotMatch(sessionLog(), /FOREIGN/);
  });

  it('forgets the parts of a call the page left unfinished when the page is replaced', async () => {
    const mib = 1024 * 1024;
    assert.deepEqual((await postParts([['?call=t4&at=0&size=SIZE', 0, 1]])).answers, ['200 null']);
    await driver.execute('location.reload();');
    await driver.waitFor("return document.readyState === 'complete' && !!window.__TRACKLUME__;", 15000);
    const { answers } = await postParts([[`?call=t4&at=${mib}&size=SIZE`, 1, 2]]);
    assert.deepEqual(answers, [notRun('call t4 has no earlier parts (the page was replaced, or an earlier part was refused)')]);
  });

  it('refuses to navigate away from the interface', async () => {
    const refused = "Navigation refused: http://127.0.0.1:9999/elsewhere is not the application's own";
    await driver.execute("location.href = 'http://127.0.0.1:9999/elsewhere';");
    await until(() => driver.stderr.split('\n').includes(refused), `the refusal in ${driver.stderr}`, 10000);
    assert.equal(await driver.url(), 'tracklume://localhost/');
    assert.equal(await driver.execute('return !!window.__TRACKLUME__;'), true);
  });

});
