// Shown only when the program is built without the interface bundle.
const status = document.getElementById('status');
window.__TRACKLUME__.invoke('get_ws_status')
  .then((s) => { status.textContent = s.ready ? `Overlay server on port ${s.port}` : 'Overlay server starting'; })
  .catch((error) => { status.textContent = String(error); });
