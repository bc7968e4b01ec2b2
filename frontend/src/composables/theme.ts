import { onMounted, onUnmounted, ref, watch } from 'vue';
import { useConfigStore } from '../stores/config';
import type { Theme } from '../types';

// Applies the configured colour theme as `data-theme` on the root element and,
// for "system", follows the desktop's preference while the application runs.

export type ResolvedTheme = 'dark' | 'light';

/** The theme on screen, for what cannot follow it through style sheets (pictures drawn in its colours). */
export const shownTheme = ref<ResolvedTheme>('dark');

const DARK_QUERY = '(prefers-color-scheme: dark)';

// One media query and one listener for the page.
let mediaQuery: MediaQueryList | null = null;
let mediaListener: (() => void) | null = null;

function queryDark(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

function getSystemTheme(): ResolvedTheme {
  const query = queryDark();
  if (!query) return 'dark';
  return query.matches ? 'dark' : 'light';
}

function resolveTheme(theme: Theme): ResolvedTheme | Theme {
  return theme === 'system' ? getSystemTheme() : theme;
}

function updateTheme(): void {
  const theme = resolveTheme(useConfigStore().theme);
  document.documentElement.setAttribute('data-theme', theme);
  shownTheme.value = theme === 'light' ? 'light' : 'dark';
}

function removeMediaListener(): void {
  if (mediaQuery && mediaListener) mediaQuery.removeEventListener('change', mediaListener);
  mediaQuery = null;
  mediaListener = null;
}

function initTheme(): void {
  updateTheme();
  removeMediaListener();
  const query = queryDark();
  if (!query) return;
  const listener = () => {
    if (useConfigStore().theme === 'system') updateTheme();
  };
  query.addEventListener('change', listener);
  mediaQuery = query;
  mediaListener = listener;
}

/** For the application frame only: follows the configured theme for the frame's lifetime. */
export function useTheme() {
  const config = useConfigStore();
  watch(
    () => config.theme,
    () => updateTheme(),
  );
  onMounted(initTheme);
  onUnmounted(removeMediaListener);
  return { resolveTheme, getSystemTheme, updateTheme, initTheme };
}
