import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';
import { rememberPlace, restorePlace } from './lib/view-scroll';

// Each view is fetched the first time its route is shown. The playlist comes back at the
// rows it was left at; the other views open at their top.
export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    name: 'playlist',
    component: () => import('./views/PlaylistView.vue'),
    meta: { keepsPlace: { rows: '.tracks-list > [data-track-id]', key: 'data-track-id' } },
  },
  { path: '/setup', name: 'setup', component: () => import('./views/SetupView.vue') },
  { path: '/preview', name: 'preview', component: () => import('./views/PreviewView.vue') },
];

export const router = createRouter({
  history: createWebHistory('/'),
  routes,
  async scrollBehavior(to, from) {
    if (to.path !== from.path) await restorePlace(to);
    return false as const;
  },
});

router.beforeEach((to, from) => {
  if (to.path !== from.path) rememberPlace(from);
});
