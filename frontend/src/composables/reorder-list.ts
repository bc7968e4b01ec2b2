import Sortable from 'sortablejs';
import { onBeforeUnmount, ref, watch, type Ref } from 'vue';
import { scrollingAncestor } from '../lib/on-screen';

// Drag to reorder over a list that Vue draws. The list library moves the dragged
// element itself; Vue must stay the only owner of the elements, so at the drop the
// element goes back where it was and the new order is handed on as ids, from which
// the list is drawn again.

export interface ReorderOptions {
  /** The attribute of each item that holds its id. */
  idAttribute: string;
  /** No item can be dragged while this is true. */
  disabled: Ref<boolean>;
  /** Called once per drop that changed the order, with every id in the new order. */
  onReorder: (ids: string[]) => void;
}

export const REORDER_ANIMATION_MS = 200;

// The list library swallows the first click after a drag in which the item passed over
// no other, taking it for the click that the release makes on the dragged item. The
// window's engine makes none when the pointer is released over another element, so the
// click swallowed would be the user's next one, anywhere: a Play button pressed after a
// drag let go in place did nothing. A release that made no click of its own is followed
// by a stand-in click on the document, which the library takes instead, and which goes
// no further when the library has no click to swallow.
let standIn: Event | null = null;
let releaseClicked = false;
let watchingClicks = false;

function watchReleaseClicks(): void {
  if (watchingClicks) return;
  watchingClicks = true;
  // Registered after the library's own listener, which the import put on the document first.
  window.addEventListener('click', () => (releaseClicked = true), true);
  document.addEventListener(
    'click',
    (event) => {
      if (event === standIn) event.stopImmediatePropagation();
    },
    true,
  );
}

function clickInPlaceOfRelease(): void {
  releaseClicked = false;
  // The release's own click, if any, comes in the same task as the release.
  setTimeout(() => {
    if (releaseClicked) return;
    standIn = new MouseEvent('click');
    document.dispatchEvent(standIn);
    standIn = null;
  });
}

// Scrolling while a row is held near the top or bottom of the view. The list library's
// own edge scrolling looks at the pointer only when it moves, through a throttle that
// drops the last move, so a row held still at the edge often scrolled nothing, and at
// best 150-165 px a second. This looks at the last pointer position on every frame, and
// speeds up the longer the row is held there: a small push from the edge band moves
// slowly, and a long list is crossed in a few seconds.
const EDGE_BAND_PX = 56;
const EDGE_START_SPEED = 1500; // px/s at the very edge, when it is reached
const EDGE_SPEEDUP_PER_S = 2; // the speed grows by this many start speeds each second held
const EDGE_MAX_SPEED = 12000; // px/s
const EDGE_LONGEST_STEP_MS = 500;

/** The box that scrolls the list while a row is held at an edge: null for the document. */
function edgeScrollBox(list: HTMLElement): HTMLElement | null {
  // A box that only clips (or scrolls sideways) leaves the scrolling to the document.
  const ancestor = scrollingAncestor(list);
  return ancestor && ancestor.scrollHeight > ancestor.clientHeight ? ancestor : null;
}

/** The part of the window where that box shows the list, and the depth of its edge bands. */
function edgeBands(box: HTMLElement | null): { top: number; bottom: number; band: number } {
  const seen = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const top = Math.max(seen.top, 0);
  const bottom = Math.min(seen.bottom, window.innerHeight);
  return { top, bottom, band: Math.min(EDGE_BAND_PX, (bottom - top) / 4) };
}

/**
 * Scrolls the box (null: the document) while the pointer is near an edge of the view, until
 * the returned stop function is called; `scrolling` hears when that starts and ends, and
 * `scrolled` each step that moved the list.
 */
function scrollAtEdges(
  box: HTMLElement | null,
  pointerY: () => number,
  scrolling: (active: boolean) => void,
  scrolled: () => void,
): () => void {
  const scroller = box ?? document.scrollingElement ?? document.documentElement;
  let heldSince: number | null = null;
  let carried = 0;
  let last = performance.now();
  let frame = requestAnimationFrame(function step(now) {
    // The speed holds in time, not in frames: rows flying by are slow to paint in the
    // window, and a slow frame moves as far as its time asks (a page held up longer than
    // half a second does not jump further).
    const seconds = Math.min(now - last, EDGE_LONGEST_STEP_MS) / 1000;
    last = now;
    const { top, bottom, band } = edgeBands(box);
    const y = pointerY();
    // From -1 (at or above the top edge) to 1 (at or below the bottom edge); 0 between the bands.
    const push = Math.max(-1, Math.min(1, y < top + band ? (y - top - band) / band : y > bottom - band ? (y - bottom + band) / band : 0));
    if (push === 0) {
      if (heldSince !== null) scrolling(false);
      heldSince = null;
      carried = 0;
    } else {
      if (heldSince === null) scrolling(true);
      heldSince ??= now;
      const speed = Math.min(EDGE_MAX_SPEED, EDGE_START_SPEED * (1 + (EDGE_SPEEDUP_PER_S * (now - heldSince)) / 1000));
      carried += push * speed * seconds;
      const whole = Math.trunc(carried);
      if (whole !== 0) {
        scroller.scrollTop += whole;
        carried -= whole;
        scrolled();
      }
    }
    frame = requestAnimationFrame(step);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (heldSince !== null) scrolling(false);
  };
}

// While a row is dragged, a write to a scroll position that would not move it is dropped.
// The list library writes the position back after each move of the dragged row (undoing
// another engine's scroll anchoring), and in this web view any write, even of the same
// value, stops the wheel's scroll animation: 40 wheel notches during a drag scrolled
// 300-2,400 px, against 3,440 px without a drag.
function keepStillScrollsSilent(element: HTMLElement): () => void {
  const boxes: Element[] = [];
  for (let box: Element | null = element.parentElement; box; box = box.parentElement) boxes.push(box);
  const scroller = document.scrollingElement;
  if (scroller && !boxes.includes(scroller)) boxes.push(scroller);
  for (const name of ['scrollTop', 'scrollLeft'] as const) {
    const position = Object.getOwnPropertyDescriptor(Element.prototype, name)!;
    for (const box of boxes) {
      Object.defineProperty(box, name, {
        configurable: true,
        get: () => position.get!.call(box),
        set: (value: number) => {
          if (value !== position.get!.call(box)) position.set!.call(box, value);
        },
      });
    }
  }
  return () => {
    for (const box of boxes) {
      delete (box as { scrollTop?: number }).scrollTop;
      delete (box as { scrollLeft?: number }).scrollLeft;
    }
  };
}

export function useReorderList(list: Ref<HTMLElement | null>, options: ReorderOptions) {
  let sortable: Sortable | null = null;
  let before: string[] = [];
  let returnBefore: Node | null = null;
  /** The id of the item being dragged, from the drag's start to its drop. */
  const dragged = ref<string | null>(null);

  // The list library has no axis lock: its floating copy of the dragged item follows the
  // pointer's offset from the press, plus `fallbackOffset`, both ways. The library reads
  // that offset on every move, so each move first cancels its horizontal part there, and
  // the item travels up and down only (and, where the point is moved below, stays at the
  // pointer).
  const dragOffset = { x: 0, y: 0 };
  let pressX = 0;
  let pointerY = 0;
  let edgeBox: HTMLElement | null = null;
  // A pointer held at an edge of the view (in the band that scrolls the list, or beyond the
  // window's edge, where the window goes on hearing it while the button is down) counts as
  // held at the list's end on that side once that end has come into view. The list library
  // places the row by the row under the pointer, and there is none above the list's first
  // row or below its last: the slot stayed where the last row that passed under the pointer
  // left it, a row or more short of the end when the rows went by faster than the library
  // looks (every 50 ms). Such a move reaches the library as a copy whose point is brought
  // to the nearest point of the list in view, while the floating row stays at the pointer
  // (within the window). As the list scrolls under a pointer held still, the copy is sent
  // again: the nearest point of the list changes (at the list's start it is its first row).
  let copy: Event | null = null;
  const lastMoves = new Map<string, MouseEvent>();
  const followPointer = (event: MouseEvent) => {
    if (event === copy) return;
    pointerY = event.clientY;
    lastMoves.set(event.type, event);
    if (!placeAt(event)) return;
    event.stopImmediatePropagation();
  };
  /** Tells the library where the pointer is held; false when that is where it is. */
  function placeAt(event: MouseEvent): boolean {
    const at = heldAt(event.clientX, event.clientY);
    dragOffset.x = pressX - at.x;
    dragOffset.y = Math.min(Math.max(event.clientY, 0), innerHeight - 1) - at.y;
    if (at.x === event.clientX && at.y === event.clientY) return false;
    sendCopy(event, at);
    return true;
  }
  function sendCopy(event: MouseEvent, at: { x: number; y: number }): void {
    const init = { bubbles: true, cancelable: true, clientX: at.x, clientY: at.y, buttons: event.buttons };
    copy =
      event instanceof PointerEvent
        ? new PointerEvent(event.type, { ...init, pointerId: event.pointerId, pointerType: event.pointerType, isPrimary: event.isPrimary })
        : new MouseEvent(event.type, init);
    document.dispatchEvent(copy);
    copy = null;
  }
  // The point held keeps its place in the window; the list moves under it. A point that is
  // no longer past the list's end goes to the library as itself.
  const listScrolled = () => {
    for (const event of lastMoves.values()) {
      if (!placeAt(event)) sendCopy(event, { x: event.clientX, y: event.clientY });
    }
  };
  function heldAt(x: number, y: number): { x: number; y: number } {
    const { top: viewTop, bottom: viewBottom, band } = edgeBands(edgeBox);
    // A pixel inside: the library takes a row's very edge for no row.
    const box = list.value?.getBoundingClientRect();
    const top = Math.ceil(Math.max(box?.top ?? viewTop, viewTop)) + 1;
    const bottom = Math.floor(Math.min(box?.bottom ?? viewBottom, viewBottom)) - 2;
    const left = Math.ceil(Math.max(box?.left ?? 0, 0)) + 1;
    const right = Math.floor(Math.min(box?.right ?? innerWidth, innerWidth)) - 2;
    const inWindow = x >= 0 && x < innerWidth && y >= 0 && y < innerHeight;
    const pastStart = y < viewTop + band && y < top;
    const pastEnd = y > viewBottom - band && y > bottom;
    if (inWindow && !pastStart && !pastEnd) return { x, y };
    const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);
    // A list out of view: the window's edge.
    if (top > bottom || left > right) return { x: clamp(x, 0, innerWidth - 1), y: clamp(y, 0, innerHeight - 1) };
    return { x: clamp(x, left, right), y: clamp(y, top, bottom) };
  }
  // Both kinds of moves: the list library listens to the one or the other, by engine.
  const MOVES = ['pointermove', 'mousemove'] as const;
  let stopDragScrolling = () => undefined as void;
  const release = () => {
    for (const type of MOVES) document.removeEventListener(type, followPointer, true);
    lastMoves.clear();
    stopDragScrolling();
    stopDragScrolling = () => undefined;
  };

  function create(element: HTMLElement): Sortable {
    watchReleaseClicks();
    return Sortable.create(element, {
      animation: REORDER_ANIMATION_MS,
      direction: 'vertical',
      // Pointer events rather than the native drag, which the window's web view does
      // not deliver the same way and which would take text selection in the fields.
      forceFallback: true,
      fallbackOffset: dragOffset,
      // The moving copy lives on the body, so the list holds only its own items.
      fallbackOnBody: true,
      // Scrolling at the edges is done here (scrollAtEdges).
      scroll: false,
      dataIdAttr: options.idAttribute,
      // Fields and buttons of a row keep their clicks and selection.
      filter: 'input, button, textarea, select',
      preventOnFilter: false,
      disabled: options.disabled.value,
      ghostClass: 'reorder-ghost',
      chosenClass: 'reorder-chosen',
      dragClass: 'reorder-drag',
      onChoose(event) {
        const press = (event as unknown as { originalEvent: PointerEvent }).originalEvent;
        pressX = press.clientX;
        pointerY = press.clientY;
        dragOffset.x = 0;
        dragOffset.y = 0;
        edgeBox = edgeScrollBox(element);
        // Captured on the document, so it runs before the library's own move handler there.
        for (const type of MOVES) document.addEventListener(type, followPointer, true);
      },
      onUnchoose: release,
      onStart(event) {
        before = sortable?.toArray() ?? [];
        returnBefore = event.item.nextSibling;
        dragged.value = event.item.getAttribute(options.idAttribute);
        // Rows passed at the speed of the edge scrolling move without their animation,
        // which would leave them trailing far from their slots (and measure every row
        // on each move); the drop settles with it again.
        const stopEdges = scrollAtEdges(
          edgeBox,
          () => pointerY,
          (active) => sortable?.option('animation', active ? 0 : REORDER_ANIMATION_MS),
          listScrolled,
        );
        const stopSilence = keepStillScrollsSilent(element);
        stopDragScrolling = () => {
          stopEdges();
          stopSilence();
        };
      },
      onEnd(event) {
        clickInPlaceOfRelease();
        dragged.value = null;
        const after = sortable?.toArray() ?? [];
        event.from.insertBefore(event.item, returnBefore);
        returnBefore = null;
        if (after.length === before.length && after.every((id, i) => id === before[i])) return;
        options.onReorder(after);
      },
    });
  }

  const stopList = watch(
    list,
    (element) => {
      sortable?.destroy();
      sortable = element ? create(element) : null;
    },
    { immediate: true, flush: 'post' },
  );
  const stopDisabled = watch(options.disabled, (disabled) => sortable?.option('disabled', disabled));

  onBeforeUnmount(() => {
    release();
    stopList();
    stopDisabled();
    sortable?.destroy();
    sortable = null;
  });

  return { dragged };
}
