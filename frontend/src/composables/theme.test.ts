import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { defineComponent, h, nextTick } from 'vue';
import { mount } from '@vue/test-utils';
import { useTheme } from './theme';
import { useConfigStore } from '../stores/config';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';

// A desktop preference that the test can flip, with the listeners the page registered.
function fakeMediaQuery(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initiallyDark,
    addEventListener: (_type: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_type: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', vi.fn(() => query));
  return {
    listeners,
    set(dark: boolean) {
      query.matches = dark;
      for (const fn of [...listeners]) fn();
    },
  };
}

const Host = defineComponent({
  setup() {
    return { theme: useTheme() };
  },
  render: () => h('div'),
});

const rootTheme = () => document.documentElement.getAttribute('data-theme');
let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

describe('the theme service', () => {
  it('"system" follows the desktop while it runs; "dark" and "light" ignore it', async () => {
    const desktop = fakeMediaQuery(false);
    const config = useConfigStore();
    const host = mount(Host);
    expect(rootTheme()).toBe('light');
    desktop.set(true);
    expect(rootTheme()).toBe('dark');

    config.setTheme('light');
    await nextTick();
    expect(rootTheme()).toBe('light');
    desktop.set(true);
    expect(rootTheme()).toBe('light');

    config.setTheme('dark');
    await nextTick();
    desktop.set(false);
    expect(rootTheme()).toBe('dark');

    config.setTheme('system');
    await nextTick();
    expect(rootTheme()).toBe('light');

    host.unmount();
    expect(desktop.listeners.size).toBe(0);
  });

  it('without a media-query facility "system" gives "dark"', () => {
    vi.stubGlobal('matchMedia', undefined);
    const host = mount(Host);
    expect(host.vm.theme.getSystemTheme()).toBe('dark');
    expect(host.vm.theme.resolveTheme('system')).toBe('dark');
    expect(host.vm.theme.resolveTheme('light')).toBe('light');
    expect(rootTheme()).toBe('dark');
    host.unmount();
  });

  it('applies a loaded configuration theme', async () => {
    fakeMediaQuery(true);
    const config = useConfigStore();
    const host = mount(Host);
    config.loadConfig({ ...JSON.parse(JSON.stringify(config.config)), theme: 'light' });
    await nextTick();
    expect(rootTheme()).toBe('light');
    host.unmount();
  });
});
