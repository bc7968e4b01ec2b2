import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useSettingsSaves } from './settings-saves';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';

const HELD_BACK = 'The settings are not saved: config.json could not be read, and it is not written over (Read-only file system)';
let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => bridge.uninstall());

describe('saves of the settings', () => {
  it('a changed setting that cannot be saved is told once a run, with the cause; the recent list never', async () => {
    bridge.fail('save_config', HELD_BACK);
    const settings = useSettingsSaves();
    await expect(settings.saveSettings('recent')).resolves.toBe(false);
    expect(settings.notSaved).toBeNull();
    await expect(settings.saveSettings('change')).resolves.toBe(false);
    expect(settings.notSaved).toBe(HELD_BACK);
    settings.dismiss();
    await settings.saveSettings('change');
    expect(settings.notSaved).toBeNull();
  });

  it('a saved setting tells nothing', async () => {
    bridge.handle('save_config', null);
    await expect(useSettingsSaves().saveSettings('change')).resolves.toBe(true);
    expect(useSettingsSaves().notSaved).toBeNull();
  });
});
