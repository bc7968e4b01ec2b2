import './styles/global.css';

// The window's first paint is the frame written in index.html, drawn with the global styles
// alone. The interface (Vue, the stores, the frame's components) is fetched, evaluated and
// mounted only once that frame is on screen, so its script work no longer holds the first
// paint back. A task queued from a frame callback runs after that frame has been painted.
// (A modulepreload of the interface does not help: WebKit fetched the chunk again for the import.)
let started = false;
function startInterface(): void {
  if (started) return;
  started = true;
  void import('./app');
}
requestAnimationFrame(() => setTimeout(startInterface));
// A window opened hidden gets no frame callbacks until it is shown; its interface starts anyway.
setTimeout(startInterface, 250);
