import type { RouteLocationNormalized } from 'vue-router';

// Each view has its own scroll, though the document scrolls them all: a view opens at its
// top, except a view whose route keeps its place, which comes back where it was left.
// Such a view, once long, draws its rows near the view only, on height guesses, so its
// place is a row (the first one in view and how far below the window's top it stood), not
// a distance.

declare module 'vue-router' {
  interface RouteMeta {
    /** The view's rows (`rows`, a selector) and the attribute that names each row (`key`). */
    keepsPlace?: { rows: string; key: string };
  }
}

interface Place {
  key: string;
  top: number;
}

const places = new Map<string, Place>();

// A row's height changes when it is drawn, once it comes near the view: the row is set in
// place again until it stays put for a few frames.
const SETTLED_FRAMES = 3;
const MAX_FRAMES = 60;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Notes where the route's view is scrolled, as it is about to be left or about to show
 * something else in place of its rows. While something else shows (the session summary in
 * place of the playlist), the place noted before stands.
 */
export function rememberPlace(route: RouteLocationNormalized): void {
  const keeps = route.meta.keepsPlace;
  if (!keeps) return;
  const rows = document.querySelectorAll(keeps.rows);
  if (rows.length === 0) return;
  places.delete(route.path);
  if (window.scrollY <= 0) return;
  for (const row of rows) {
    const box = row.getBoundingClientRect();
    const key = row.getAttribute(keeps.key);
    if (box.height > 0 && box.bottom > 0 && key !== null) {
      places.set(route.path, { key, top: box.top });
      return;
    }
  }
}

/**
 * Scrolls the document for the view just shown: to the row that was first in view when the
 * view was left, where the route keeps its place and that row still exists, else to the top.
 */
export async function restorePlace(route: RouteLocationNormalized): Promise<void> {
  const keeps = route.meta.keepsPlace;
  const place = keeps ? places.get(route.path) : undefined;
  const row = place && keeps ? document.querySelector(`${keeps.rows}[${keeps.key}="${CSS.escape(place.key)}"]`) : null;
  if (!place || !row) {
    window.scrollTo(0, 0);
    return;
  }
  let still = 0;
  for (let frame = 0; frame < MAX_FRAMES && still < SETTLED_FRAMES && row.isConnected; frame++) {
    const off = row.getBoundingClientRect().top - place.top;
    if (Math.abs(off) < 1) still++;
    else {
      still = 0;
      window.scrollBy(0, off);
    }
    await nextFrame();
  }
}

/**
 * Keeps what is in view still while the box at the top of the page (the notices) grows or
 * shrinks above it: the page is scrolled by as much, as long as the box lay wholly above
 * the window before (the window's engine keeps no scroll anchor). Returns a stop function.
 */
export function keepViewBelowSteady(box: HTMLElement): () => void {
  // The scroll position last seen with the box at its last known height: a scroll made by
  // the engine itself as the page shrank (at its end) comes before the box's new height
  // is told, and is not taken for the reader's.
  let seen = { scrollY: window.scrollY, height: box.offsetHeight };
  const scrolled = () => {
    if (box.offsetHeight === seen.height) seen.scrollY = window.scrollY;
  };
  const resized = new ResizeObserver(() => {
    const height = box.offsetHeight;
    if (height === seen.height) return;
    const top = box.getBoundingClientRect().top + window.scrollY;
    if (top + seen.height <= seen.scrollY) window.scrollTo(window.scrollX, seen.scrollY + height - seen.height);
    seen = { scrollY: window.scrollY, height };
  });
  window.addEventListener('scroll', scrolled, { passive: true });
  resized.observe(box);
  return () => {
    window.removeEventListener('scroll', scrolled);
    resized.disconnect();
  };
}
