import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { router } from './router';
import { i18n } from './lib/i18n';
import { keepEndlessPulsesInPhase } from './lib/pulse-phase';

// The interface itself: evaluating this module mounts it over the frame index.html painted.
const app = createApp(App);
app.use(createPinia());
app.use(router);
app.use(i18n);
app.mount('#app');
keepEndlessPulsesInPhase(document);
// Read by the start-up benchmark beside the first paint.
performance.mark('tracklume:interface-mounted');
