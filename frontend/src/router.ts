import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';

// Each view is fetched the first time its route is shown.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'playlist', component: () => import('./views/PlaylistView.vue') },
  { path: '/setup', name: 'setup', component: () => import('./views/SetupView.vue') },
  { path: '/preview', name: 'preview', component: () => import('./views/PreviewView.vue') },
];

export const router = createRouter({ history: createWebHistory('/'), routes });
