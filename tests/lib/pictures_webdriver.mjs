// Pictures in the real Tracklume window under Xvfb, driven through WebKitWebDriver, with a
// real overlay client on the program's WebSocket port. A picture chosen in the picture dialog
// is decoded and squared off by the native side: the dialog takes every raster kind of the
// web view (and cursors) as a square JPEG, and refuses with its error, leaving the track's
// picture as it was, whatever does not decode whole or has too many pixels, whatever its
// header claims; stored pictures of those kinds are shown and reach the overlay; a QR image
// that cannot be fetched leaves the cards as without it.
// Run by ctest (label "window") as: xvfb-run -a node --test pictures_webdriver.mjs; the QR
// checks show the fault where the QR service cannot be reached (as on this machine).
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_PICTURE_FILES (the
// tool that writes the AVIF and camera-sized files), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { crc32, deflateSync } from 'node:zlib';
import { join } from 'node:path';
import { Driver, ELEMENT, isolatedHome, overlayClient, removeHome, until } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const { home, env } = isolatedHome('tkm-pictures-');
const fixtures = mkdtempSync(join(tmpdir(), 'tkm-picture-files-'));
const INVALID_IMAGE = 'The URL does not point to a valid image';
const TOO_LARGE = 'This picture is too large: over 50 megapixels';
const stores = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const check = Buffer.alloc(4);
  check.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, check]);
}

/** A PNG of that header (`depth`-bit grey or 8-bit RGB) over the given filtered rows. */
function pngFile(name, width, height, { depth = 8, colour = 2, rows }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colour, 0, 0, 0], 8);
  const path = join(fixtures, name);
  writeFileSync(path, Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(rows, { level: 9 })), pngChunk('IEND', Buffer.alloc(0))]));
  return path;
}

/**
 * A black-and-white PNG of the given size, one bit a pixel: a file of kilobytes for a picture
 * of tens of megapixels, which a decoder would hold at four bytes a pixel.
 */
const sparsePng = (name, width, height) => pngFile(name, width, height, { depth: 1, colour: 0, rows: Buffer.alloc((1 + Math.ceil(width / 8)) * height) });

/** A red picture of the given size in the format its name ends with. */
function picture(name, size) {
  const path = join(fixtures, name);
  execFileSync('/usr/bin/convert-im6.q16', ['-size', size, 'xc:#ff0000', path]);
  return path;
}

/** A copy of a file with some of its bytes changed (or cut to `length`). */
function altered(name, from, change = () => {}, length = undefined) {
  const bytes = Buffer.from(readFileSync(from).subarray(0, length));
  change(bytes);
  const path = join(fixtures, name);
  writeFileSync(path, bytes);
  return path;
}

/** A JPEG's frame header made to name another size; its scans stay as they were. */
function jpegNaming(width, height) {
  return (bytes) => {
    for (let at = 2; at + 9 < bytes.length; at += 2 + bytes.readUInt16BE(at + 2)) {
      if (bytes[at + 1] >= 0xc0 && bytes[at + 1] <= 0xc2) {
        bytes.writeUInt16BE(height, at + 5);
        bytes.writeUInt16BE(width, at + 7);
        return;
      }
    }
    throw new Error('no frame header');
  };
}

describe('pictures in the Tracklume window', () => {
  let driver;
  let overlay;
  const updates = [];

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 20000);
    const status = await driver.overlayServer();
    overlay = await overlayClient(status.port, (tracks) => updates.push(tracks));
    // The desktop's language decides the first one: the texts below are the English ones.
    await driver.execute(`${stores} pinia._s.get('config').setLanguage('en');`);
  });

  after(async () => {
    overlay?.close();
    await driver?.quit();
    await removeHome(home);
  });

  async function click(css) {
    const element = await driver.findElement(css);
    await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
  }

  function loadPlaylist(tracks) {
    const playlist = { id: 'pictures', name: 'Pictures', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks };
    return driver.execute(`${stores} pinia._s.get('playlist').loadPlaylist(arguments[0]);`, playlist);
  }

  const row = (i, fields = {}) => ({ id: `p${i}`, title: `Picture ${i}`, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [], ...fields });

  // The file chooser of the first row's picture dialog, given the file as a user picks it.
  async function choose(path) {
    await click('.reorder-item:first-child .track-image');
    await driver.waitFor("return !!document.querySelector('.image-dialog input[type=file]');");
    const input = await driver.findElement('.image-dialog input[type=file]');
    await driver.request('POST', driver.s(`/element/${input[ELEMENT]}/value`), { text: path });
  }

  // Once the theme's colours have settled.
  async function screenshot(theme, name) {
    await driver.setTheme(theme, { settled: true });
    await driver.screenshot(join(outDir, name));
  }

  it('a QR image out of reach leaves the preview and the sample card as without it (screenshots)', async () => {
    const card = { title: 'Windowlicker', artist: 'Aphex Twin' };
    await loadPlaylist([row(0, { ...card, trackUrl: 'https://music.example/windowlicker', imageBase64: `data:image/png;base64,${readFileSync(picture('cover-card.png', '64x64')).toString('base64')}`, isPlaying: true })]);
    // Once every picture of the cards loaded or failed and the cards stand still: their
    // elements, and the pictures shown broken. Where the service can be reached after all,
    // its QR image is shown whole.
    const settled = async (css) => {
      const elements = await driver.waitFor(
        `const cards = document.querySelectorAll('${css}');
         return cards.length > 0 && !document.querySelector('${css} .element.loading') && [...cards].every((c) => !/-(enter|leave)/.test(c.className)) &&
           [...cards].map((c) => [...c.querySelectorAll('.element')].map((e) => e.className.split(' ')[1]).filter((e) => e !== 'element-qr').join(','));`,
        20000,
      );
      const broken = await driver.execute(`return [...document.querySelectorAll('${css} img')].filter((img) => img.complete && img.naturalWidth === 0).length;`);
      return { elements, broken };
    };
    await click('a.nav-link[href="/preview"]');
    assert.deepEqual(await settled('.overlay-preview .overlay-track'), { elements: ['element-image,element-deck'], broken: 0 });
    for (const theme of ['dark', 'light']) await screenshot(theme, `preview-qr-out-of-reach-${theme}.png`);
    await click('a.nav-link[href="/setup"]');
    assert.deepEqual(await settled('.preview-wrapper .overlay-track'), { elements: ['element-image,element-deck'], broken: 0 });
    await driver.execute("document.querySelector('.preview-wrapper').scrollIntoView({ block: 'center' });");
    for (const theme of ['dark', 'light']) await screenshot(theme, `sample-card-qr-out-of-reach-${theme}.png`);
    await driver.execute(`${stores} pinia._s.get('config').setTheme('dark'); pinia._s.get('playlist').stopPlaying('p0');`);
    await click('a.nav-link[href="/"]');
    await driver.waitFor("return !!document.querySelector('.add-track-btn');");
  });

  // The first row's picture once the dialog closed: its kind, its decoded size and its middle pixel.
  const takenPicture = () =>
    driver.executeAsync(`const done = arguments[0];
      const img = document.querySelector('.reorder-item:first-child .track-image img');
      if (!img) return done(null);
      img.decode().then(() => {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        const [r, g, b] = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
        done({ src: img.src.slice(0, 23), size: [img.naturalWidth, img.naturalHeight], red: r > 200 && g < 60 && b < 60 });
      }, () => done({ src: img.src.slice(0, 23), size: null }));`);

  it('the picture dialog takes BMP, ICO, CUR, AVIF, PNG, GIF, WebP and JPEG files, a 49-megapixel photo among them, as a square JPEG', async () => {
    execFileSync(process.env.TKM_PICTURE_FILES, [fixtures]);
    const icon = picture('cover.ico', '64x48');
    const kinds = [
      ['cover.bmp', picture('cover.bmp', '300x150'), [150, 150]],
      ['cover.ico', icon, [48, 48]],
      // A cursor is an icon of another type, its hot spot where an icon has planes and depth.
      ['cover.cur', altered('cover.cur', icon, (bytes) => (bytes[2] = 2)), [48, 48]],
      ['cover.avif', picture('cover.avif', '400x300'), [200, 200]],
      ['brand-late.avif', join(fixtures, 'brand-late.avif'), [150, 150]],
      ['cover.png', picture('cover.png', '300x150'), [150, 150]],
      ['cover.gif', picture('cover.gif', '300x150'), [150, 150]],
      ['cover.webp', picture('cover.webp', '300x150'), [150, 150]],
      ['cover.jpg', picture('cover.jpg', '300x150'), [150, 150]],
      ['photo-49mp.jpg', join(fixtures, 'photo-49mp.jpg'), [200, 200]],
    ];
    await loadPlaylist([row(0)]);
    await driver.waitFor("return document.querySelector('.track-title')?.value === 'Picture 0';");
    const taken = [];
    for (const [name, path] of kinds) {
      await choose(path);
      await driver.waitFor("return !document.querySelector('.image-dialog') || !!document.querySelector('.image-dialog .error-text');", 30000);
      const error = await driver.execute("return document.querySelector('.image-dialog .error-text')?.textContent ?? null;");
      taken.push([name, error ?? (await takenPicture())]);
      if (error !== null) await click('.image-dialog .modal-actions button');
      // The next file must replace this picture: start from none.
      await driver.execute(`${stores} pinia._s.get('playlist').updateTrack('p0', { imageBase64: undefined, imageUrl: undefined });`);
    }
    assert.deepEqual(
      taken,
      kinds.map(([name, , size]) => [name, { src: 'data:image/jpeg;base64,', size, red: name !== 'photo-49mp.jpg' }]),
    );
  });

  it('what does not decode whole, or declares one size over another, is refused with the error and the picture stays, in both themes (screenshots)', async () => {
    const drawing = join(fixtures, 'drawing.png');
    writeFileSync(drawing, '<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><rect width="30" height="20" fill="red"/></svg>');
    const text = join(fixtures, 'notes.jpg');
    writeFileSync(text, 'Set list: Blue Monday, Windowlicker');
    const jpeg = picture('whole.jpg', '400x400');
    const refused = [
      ['a drawing', drawing, INVALID_IMAGE],
      ['a text', text, INVALID_IMAGE],
      ['an AVIF cut after its first 60 bytes', altered('broken.avif', picture('whole.avif', '400x300'), undefined, 60), INVALID_IMAGE],
      // A header over a few bytes of data: the web view showed a flat black square.
      ['a PNG of a hundred bytes whose header says 7000x7000', pngFile('lying.png', 7000, 7000, { rows: Buffer.alloc(40) }), INVALID_IMAGE],
      // A real picture under a larger header: the web view showed a grey square.
      ['a 400x400 JPEG whose header says 7000x7000', altered('lying.jpg', jpeg, jpegNaming(7000, 7000)), INVALID_IMAGE],
      ['a JPEG cut in half', altered('cut.jpg', jpeg, undefined, Math.floor(readFileSync(jpeg).length / 2)), INVALID_IMAGE],
      ['an AVIF declaring 64x64 over frames of 16384x16384', join(fixtures, 'frame-huge.avif'), TOO_LARGE],
    ];
    // The dialog's error as it looks, over a row without a picture.
    await loadPlaylist([row(0)]);
    await choose(drawing);
    await driver.waitFor("return document.querySelector('.image-dialog .error-text')?.textContent;", 30000);
    for (const theme of ['dark', 'light']) await screenshot(theme, `picture-dialog-error-${theme}.png`);
    await driver.execute(`${stores} pinia._s.get('config').setTheme('dark');`);
    await click('.image-dialog .modal-actions button');

    const kept = `data:image/png;base64,${readFileSync(picture('kept.png', '32x32')).toString('base64')}`;
    await loadPlaylist([row(0, { imageBase64: kept })]);
    await driver.waitFor("return !!document.querySelector('.reorder-item:first-child .track-image img');");
    const outcomes = [];
    for (const [name, path] of refused) {
      await choose(path);
      const error = await driver.waitFor("return document.querySelector('.image-dialog .error-text')?.textContent;", 30000);
      const stored = await driver.execute(`${stores} return pinia._s.get('playlist').playlist.tracks[0].imageBase64;`);
      outcomes.push([name, error, stored === kept]);
      await click('.image-dialog .modal-actions button');
    }
    assert.deepEqual(outcomes, refused.map(([name, , error]) => [name, error, true]));
  });

  it('stored BMP, ICO and AVIF pictures are shown in the rows and reach the overlay', async () => {
    const stored = [
      ['bmp', 'image/bmp'],
      ['ico', 'image/x-icon'],
      ['avif', 'image/avif'],
    ].map(([format, type]) => `data:${type};base64,${readFileSync(picture(`stored.${format}`, '32x32')).toString('base64')}`);
    await loadPlaylist(stored.map((imageBase64, i) => row(i, { imageBase64 })));
    await driver.waitFor("return document.querySelectorAll('.track-image img').length === 3;");
    const sizes = await driver.executeAsync(`const done = arguments[0];
      Promise.all([...document.querySelectorAll('.track-image img')].map((img) => img.decode().then(() => img.naturalWidth, () => 0))).then(done);`);
    assert.deepEqual(sizes, [32, 32, 32]);
    const before = updates.length;
    for (let i = 1; i <= 3; i += 1) await click(`.reorder-item:nth-child(${i}) .btn-play`);
    const sent = await until(() => updates.slice(before).find((tracks) => tracks.length === 3), 'the three playing tracks on the overlay');
    assert.deepEqual(sent.map((track) => track.image), stored);
    for (let i = 1; i <= 3; i += 1) await click(`.reorder-item:nth-child(${i}) .btn-stop`);
    await driver.waitFor("return !document.querySelector('.btn-stop');");
  });

  it('a small PNG declaring 60 megapixels is refused at once with the error, and a track started meanwhile reaches the overlay', async (t) => {
    const huge = sparsePng('huge.png', 10_000, 6_000);
    await loadPlaylist([row(0), row(1)]);
    await driver.waitFor("return document.querySelector('.track-title')?.value === 'Picture 0';");
    const before = updates.length;
    await choose(huge);
    const chosen = Date.now();
    // The set goes on behind the dialog: a track is started while the file is judged.
    await driver.execute(`${stores} pinia._s.get('playlist').startPlaying('p1');`);
    const error = await driver.waitFor("return document.querySelector('.image-dialog .error-text')?.textContent;", 20000);
    const refusedAfter = Date.now() - chosen;
    const sent = await until(() => updates.slice(before).find((tracks) => tracks.length === 1), 'the started track on the overlay');
    const startedAfter = Date.now() - chosen;
    t.diagnostic(`${readFileSync(huge).length} bytes: refused after ${refusedAfter} ms, the track start on the overlay after ${startedAfter} ms`);
    assert.equal(error, TOO_LARGE);
    assert.equal(sent[0].title, 'Picture 1');
    assert.equal(await driver.execute("return !!document.querySelector('.reorder-item:first-child .track-image img');"), false);
    for (const theme of ['dark', 'light']) await screenshot(theme, `picture-dialog-too-large-${theme}.png`);
    await driver.execute(`${stores} pinia._s.get('config').setTheme('dark'); pinia._s.get('playlist').stopPlaying('p1');`);
    await click('.image-dialog .modal-actions button');
  });
});
