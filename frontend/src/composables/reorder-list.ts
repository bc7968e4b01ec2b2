import Sortable from 'sortablejs';
import { onBeforeUnmount, watch, type Ref } from 'vue';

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

export function useReorderList(list: Ref<HTMLElement | null>, options: ReorderOptions) {
  let sortable: Sortable | null = null;
  let before: string[] = [];
  let returnBefore: Node | null = null;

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
      },
      onEnd(event) {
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
}
