import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount } from '@vue/test-utils';
import WebSocketStatus from './WebSocketStatus.vue';
import { setCurrentLanguage } from '../lib/i18n';
import { useOverlayLinkEvents } from '../composables/overlay-link';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import type { Language } from '../types';

let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  bridge.handle('get_ws_status', { ready: false, port: 9876, connected_clients: 0 });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  // Deck icons for the overlay's greeting: none in this test.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
});

afterEach(() => {
  useOverlayLinkEvents().cleanup();
  bridge.uninstall();
  vi.unstubAllGlobals();
  setCurrentLanguage('fr');
});

describe('the overlay status in the sidebar', () => {
  it('goes offline -> waiting -> connected, in each language, with its tooltip', async () => {
    await useOverlayLinkEvents().setupListeners();
    const status = mount(WebSocketStatus, { props: { collapsed: false } });

    async function seen(language: Language) {
      setCurrentLanguage(language);
      await flushPromises();
      const el = status.find('.ws-status');
      return [el.classes().find((c) => c.startsWith('status-')), status.find('.ws-text').text(), el.attributes('title')];
    }

    // The status is page-wide and never returns to offline: the steps run in order.
    const steps: [() => void, Language, string[]][] = [
      [() => undefined, 'en', ['status-offline', 'Offline', 'WebSocket server is not running']],
      [() => undefined, 'fr', ['status-offline', 'Hors ligne', "Le serveur WebSocket n'est pas démarré"]],
      [() => bridge.emit('ws:server-status', { port: 9877, connected_clients: 0 }), 'en', ['status-waiting', 'Waiting...', 'WebSocket :9877 - 0 client(s)']],
      [() => undefined, 'fr', ['status-waiting', 'En attente...', 'WebSocket :9877 - 0 client(s)']],
      [() => bridge.emit('ws:client-connected', { client_count: 3 }), 'en', ['status-connected', '3 connected', 'WebSocket :9877 - 3 client(s)']],
      [() => undefined, 'fr', ['status-connected', '3 connecté(s)', 'WebSocket :9877 - 3 client(s)']],
      [() => bridge.emit('ws:client-disconnected', { client_count: 0 }), 'en', ['status-waiting', 'Waiting...', 'WebSocket :9877 - 0 client(s)']],
    ];
    for (const [happen, language, expected] of steps) {
      happen();
      expect(await seen(language)).toEqual(expected);
    }

    await status.setProps({ collapsed: true });
    expect(status.find('.ws-status').classes()).toContain('collapsed');
    expect(status.find('.ws-text').exists()).toBe(false);
    expect(status.find('.ws-indicator').exists()).toBe(true);
  });
});
