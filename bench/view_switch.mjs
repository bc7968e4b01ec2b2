// Coming back to the playlist and opening a playlist file, in the real window (not a
// test), for lists of several lengths: timed inside the page from the click to the
// frame after the one that showed the list (every row in the page, the first rows drawn).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/view_switch.mjs [rounds] [theme] [lengths...]
//
// Needs the test build (build/src/lib/tracklume-automation; another place through
// TKM_AUTOMATION_BIN). Defaults: 10 rounds, dark theme, lists of 40, 200 and 201 tracks.
// - back from Setup: the playlist's link in the sidebar clicked while Setup is shown;
// - open: a file of that length chosen in the recent list of the Open dialog, from a
//   one-track list.
// The lengths take turns within each round, so that a busy moment of the machine falls
// on all of them alike.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, isolatedHome, removeHome } from '../tests/lib/webdriver.mjs';

const root = join(import.meta.dirname, '..');
const binary = process.env.TKM_AUTOMATION_BIN ?? join(root, 'build/src/lib/tracklume-automation');
const rounds = Number(process.argv[2] ?? 10);
const theme = process.argv[3] ?? 'dark';
const lengths = process.argv.length > 4 ? process.argv.slice(4).map(Number) : [40, 200, 201];

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];

const playlistOf = (length) => ({
  id: `list-${length}`, name: `List of ${length}`, version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
  tracks: Array.from({ length }, (_, i) => ({
    id: `l${length}-${i}`, title: `Track ${i} of ${length}`, artist: `Artist ${i % 37}`, deckId: 'deck-1', order: i + 1,
    isPlaying: false, playHistory: [], trackUrl: i % 2 ? `https://example.com/track/${i}` : undefined,
  })),
});

// In the page: clicks what `selector` names, then waits for `length` rows with the first one
// drawn; the time to the start of the frame after the one that showed them.
const CLICK_TO_LIST = `const [selector, length, firstId, done] = arguments;
  const start = performance.now();
  document.querySelector(selector).click();
  const shown = () => document.querySelectorAll('.tracks-list > .reorder-item').length === length &&
    !!document.querySelector('.tracks-list > .reorder-item[data-track-id="' + firstId + '"] .track-title');
  const look = () => {
    if (!shown()) return requestAnimationFrame(look);
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
  };
  requestAnimationFrame(look);`;

const { home, env, configDir } = isolatedHome('tkm-bench-switch-');
const files = Object.fromEntries([1, ...lengths].map((length) => [length, join(home, `list-${length}.json`)]));
for (const [length, path] of Object.entries(files)) writeFileSync(path, JSON.stringify(playlistOf(Number(length))));
mkdirSync(configDir, { recursive: true });
writeFileSync(join(configDir, 'config.json'), JSON.stringify({
  language: 'en', theme, decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }],
  overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade',
    animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
  websocketPort: 9876, recentPlaylists: Object.values(files), sidebarCollapsed: false, autoSaveInterval: 0,
}));

const driver = await Driver.start(env);
const results = Object.fromEntries(lengths.map((length) => [length, { back: [], open: [] }]));
try {
  await driver.newSession(binary);
  await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 30_000);
  const openFile = async (length) => {
    await driver.execute("document.querySelector('.open-btn').click();");
    await driver.waitFor("return !!document.querySelector('.btn-more');");
    await driver.execute("document.querySelector('.btn-more').click();");
    await driver.waitFor("return !!document.querySelector('.recent-item');");
    const item = await driver.execute(`return [...document.querySelectorAll('.recent-item')].findIndex((item) => item.querySelector('.recent-path').title === arguments[0]) + 1;`, files[length]);
    const ms = await driver.executeAsync(CLICK_TO_LIST, `.recent-item:nth-child(${item}) button`, length, `l${length}-0`);
    await driver.waitFor("return !document.querySelector('.recent-modal');");
    return ms;
  };
  for (let round = 0; round <= rounds; round++) {
    for (const length of lengths) {
      await openFile(1);
      const open = await openFile(length);
      await driver.execute("document.querySelector('a[href=\"#/setup\"], a[href=\"/setup\"]').click();");
      await driver.waitFor("return !document.querySelector('.tracks-list') && !!document.querySelector('.setup-view, .setup');");
      const back = await driver.executeAsync(CLICK_TO_LIST, 'a[href="#/"], a[href="/"]', length, `l${length}-0`);
      // The first round warms the page up and is not counted.
      if (round > 0) {
        results[length].open.push(open);
        results[length].back.push(back);
      }
    }
  }
} finally {
  await driver.quit();
  await removeHome(home);
}

const range = (xs) => `${Math.round(sorted(xs)[0])}-${Math.round(sorted(xs).at(-1))} ms`;
console.log(`${theme} theme, ${rounds} rounds: median (min-max)`);
for (const length of lengths) {
  const { back, open } = results[length];
  console.log(`${String(length).padStart(5)} tracks: back from Setup ${Math.round(median(back))} ms (${range(back)}), open ${Math.round(median(open))} ms (${range(open)})`);
}
const [first, ...others] = lengths.slice().reverse();
for (const length of others) {
  const ratio = (kind) => (median(results[length][kind]) / median(results[first][kind])).toFixed(2);
  console.log(`${length} against ${first}: back ${ratio('back')}x, open ${ratio('open')}x`);
}
