import './styles/global.css';

// The window's first paint is the frame written in index.html, drawn with the global styles
// alone. The interface (Vue, the stores, the frame's components) is fetched alongside (the
// page preloads it) and evaluated only once that frame is on screen: its script work no
// longer holds the first paint back. A callback queued from a frame callback runs after
// that frame has been painted.
requestAnimationFrame(() => {
  setTimeout(() => {
    void import('./app');
  });
});
