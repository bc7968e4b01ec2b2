import Sortable from 'sortablejs';
import { onBeforeUnmount, ref, watch, type Ref } from 'vue';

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

export function useReorderList(list: Ref<HTMLElement | null>, options: ReorderOptions) {
  let sortable: Sortable | null = null;
  let before: string[] = [];
  let returnBefore: Node | null = null;
  /** The id of the item being dragged, from the drag's start to its drop. */
  const dragged = ref<string | null>(null);

  // The list library has no axis lock: its floating copy of the dragged item follows the
  // pointer's offset from the press, plus `fallbackOffset`, both ways. The library reads
  // that offset on every move, so each move first cancels its horizontal part there, and
  // the item travels up and down only.
  const dragOffset = { x: 0, y: 0 };
  let pressX = 0;
  const keepColumn = (event: PointerEvent) => {
    dragOffset.x = pressX - event.clientX;
  };
  const releaseColumn = () => document.removeEventListener('pointermove', keepColumn, true);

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
      dataIdAttr: options.idAttribute,
      // Fields and buttons of a row keep their clicks and selection.
      filter: 'input, button, textarea, select',
      preventOnFilter: false,
      disabled: options.disabled.value,
      ghostClass: 'reorder-ghost',
      chosenClass: 'reorder-chosen',
      dragClass: 'reorder-drag',
      onChoose(event) {
        pressX = (event as unknown as { originalEvent: PointerEvent }).originalEvent.clientX;
        dragOffset.x = 0;
        // Captured on the document, so it runs before the library's own move handler there.
        document.addEventListener('pointermove', keepColumn, true);
      },
      onUnchoose: releaseColumn,
      onStart(event) {
        before = sortable?.toArray() ?? [];
        returnBefore = event.item.nextSibling;
        dragged.value = event.item.getAttribute(options.idAttribute);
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
    releaseColumn();
    stopList();
    stopDisabled();
    sortable?.destroy();
    sortable = null;
  });

  return { dragged };
}
