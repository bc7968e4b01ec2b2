// Which elements are on screen, or near it. One observer serves every element watched
// against the same scrolling box and margin (the rows of a long list), rather than one
// observer per element.

type Change = (entry: IntersectionObserverEntry) => void;

interface Watcher {
  observer: IntersectionObserver;
  changes: Map<Element, Change>;
}

// By scrolling box (null: the page's viewport), then by margin.
const watchers = new Map<Element | null, Map<string, Watcher>>();

/**
 * Calls `change` each time the element comes within `margin` (an IntersectionObserver
 * root margin) of the box's visible part or leaves it, and once at the start; returns a
 * stop function.
 */
function watchIntersection(element: Element, box: Element | null, margin: string, change: Change): () => void {
  let byMargin = watchers.get(box);
  if (!byMargin) watchers.set(box, (byMargin = new Map()));
  let watcher = byMargin.get(margin);
  if (!watcher) {
    const changes = new Map<Element, Change>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) changes.get(entry.target)?.(entry);
      },
      { root: box, rootMargin: margin },
    );
    watcher = { observer, changes };
    byMargin.set(margin, watcher);
  }
  const { observer, changes } = watcher;
  changes.set(element, change);
  observer.observe(element);
  return () => {
    if (changes.get(element) !== change) return;
    changes.delete(element);
    observer.unobserve(element);
    if (changes.size > 0) return;
    observer.disconnect();
    byMargin.delete(margin);
    if (byMargin.size === 0) watchers.delete(box);
  };
}

/** Calls `seen` once, when the element first intersects the viewport; returns a cancel function. */
export function whenOnScreen(element: Element, seen: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    seen();
    return () => undefined;
  }
  let done = false;
  let stop = () => undefined as void;
  stop = watchIntersection(element, null, '0px', (entry) => {
    if (!entry.isIntersecting || done) return;
    done = true;
    stop();
    seen();
  });
  // An observer may report during the observe call itself, before `stop` is known.
  if (done) stop();
  return stop;
}

/** The nearest ancestor that scrolls its content up and down, or null for the page itself. */
export function scrollingAncestor(element: Element): HTMLElement | null {
  for (let box = element.parentElement; box && box !== document.documentElement; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return box;
  }
  return null;
}

/** Whether the element lies within `views` heights of the box's visible part (null: the viewport), now. */
export function isNearView(element: Element, box: Element | null, views: number): boolean {
  // An element that is not laid out (hidden by an ancestor) is near no view.
  if (element.getClientRects().length === 0) return false;
  const seen = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight, height: window.innerHeight };
  const own = element.getBoundingClientRect();
  const reach = seen.height * views;
  return own.bottom >= seen.top - reach && own.top <= seen.bottom + reach;
}

/**
 * Calls `change(near, height)` each time the element comes within `views` heights of the
 * box's visible part (null: the viewport) or leaves it, with the element's height then;
 * returns a stop function. Without an observer the element counts as near for good.
 */
export function watchNearView(
  element: Element,
  box: Element | null,
  views: number,
  change: (near: boolean, height: number) => void,
): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    change(true, element.getBoundingClientRect().height);
    return () => undefined;
  }
  return watchIntersection(element, box, `${views * 100}% 0px`, (entry) =>
    change(entry.isIntersecting, entry.boundingClientRect.height),
  );
}
