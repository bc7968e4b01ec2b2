/*
 * Holds the JavaScript that gives a page its window.__TRACKLUME__ object for sending commands and
 * receiving events. invoke posts a command and returns its answer; listen and its undo function go
 * through invoke as well. Events come back through __deliver, which finds the handler by the
 * callback number that listen sent, and __closeRequested waits for the close handlers.
 */
#include "bridge_script.hpp"

namespace tkm::shell {

// Running the script twice keeps the first object and its handlers. listen stores its handler
// before sending the command, so an event delivered ahead of the answer still finds it, and
// removes it again if the command fails. invoke throws strings, not Error objects; an empty answer
// becomes null and one that is not JSON stays text. In closeRequested the async wrapper turns a
// synchronous throw into a rejection, so one failing handler does not keep the others from being
// awaited.
const std::string_view bridge_script = R"JS((() => {
  if (window.__TRACKLUME__) return;
  const handlers = new Map();
  let nextCallback = 1;
  let answered = false;

  // Where commands go. A caller with arguments larger than one part (a 60 MB playlist) or a
  // file sends them there itself, in parts, from a worker of its own when it can. Arguments
  // come as a record, as their JSON text already (a string, or its bytes), or as a file (a
  // Blob), sent as its bytes.
  const commandUrl = 'ipc://localhost/';

  async function invoke(cmd, args) {
    let response;
    let text;
    try {
      // A file goes as its bytes: the engine cannot post a Blob to this scheme.
      const file = args instanceof Blob;
      response = await fetch(commandUrl + encodeURIComponent(cmd), {
        method: 'POST',
        headers: file ? { 'Content-Type': 'application/octet-stream' } : undefined,
        body: file ? new Uint8Array(await args.arrayBuffer())
          : args instanceof Uint8Array || typeof args === 'string' ? args : JSON.stringify(args ?? {}),
      });
      text = await response.text();
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    if (!answered) {
      answered = true;
      try { performance.mark('tracklume:first-answer'); } catch (_) { /* timing only */ }
    }
    let value = null;
    if (text !== '') {
      try { value = JSON.parse(text); } catch (_) { value = text; }
    }
    if (response.ok) return value;
    throw typeof value === 'string' ? value : String(text);
  }

  async function listen(event, handler) {
    const callback = nextCallback++;
    handlers.set(callback, handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler: callback });
    } catch (error) {
      handlers.delete(callback);
      throw error;
    }
    let removed = false;
    return async () => {
      if (removed) return;
      removed = true;
      handlers.delete(callback);
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  // Handlers that run when the user closes the window; the window stays until they are done
  // (or have shown no progress for a few seconds).
  const closeHandlers = new Set();
  function onCloseRequested(handler) {
    closeHandlers.add(handler);
    return () => { closeHandlers.delete(handler); };
  }
  async function closeRequested() {
    await Promise.allSettled([...closeHandlers].map(async (handler) => handler()));
  }

  function deliver(callback, message) {
    const handler = handlers.get(callback);
    if (handler) handler(message);
  }

  Object.defineProperty(window, '__TRACKLUME__', {
    value: Object.freeze({ invoke, listen, onCloseRequested, commandUrl, __deliver: deliver, __closeRequested: closeRequested }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace tkm::shell
