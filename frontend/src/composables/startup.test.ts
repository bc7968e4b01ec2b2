import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { defineComponent, h } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { useStartup } from './startup';
import { teardownAutosave } from './autosave';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';

let bridge: FakeBridge;

const Frame = defineComponent({
  setup() {
    return useStartup();
  },
  render: () => h('div'),
});

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  bridge.handle('save_autosave', null);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  teardownAutosave();
  bridge.uninstall();
});

describe('start-up with unreadable stored files', () => {
  it('goes on with the defaults and autosaves as usual, and logs where the files were kept', async () => {
    const configKept = 'missing field `language` at line 1 column 2; the file was kept as /c/config.json.unreadable-20261217-120000';
    const autosaveKept =
      'Failed to parse autosave: EOF while parsing a value at line 1 column 0; the file was kept as /c/autosave.json.unreadable-20261217-120000';
    bridge.fail('load_config', configKept);
    bridge.fail('load_autosave', autosaveKept);
    const frame = mount(Frame);
    await flushPromises();
    expect(frame.vm.loading).toBe(false);
    expect(frame.vm.showRecovery).toBe(false);

    usePlaylistStore().setMixName('Friday');
    await flushPromises();
    expect(bridge.callsOf('save_autosave')).toHaveLength(1);

    const logged = bridge.calls
      .filter((c) => c.cmd === 'log_error' || c.cmd === 'log_warning')
      .map((c) => c.args.details);
    expect(logged).toContain(configKept);
    expect(logged).toContain(autosaveKept);
    frame.unmount();
  });
});
