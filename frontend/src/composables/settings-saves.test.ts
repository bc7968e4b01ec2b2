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
  it('a changed setting that cannot be saved is told once a run of failures, with the cause; the recent list never', async () => {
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

  it('a save that lands ends the run of failures and takes the notice away: the next failure is told again', async () => {
    const settings = useSettingsSaves();
    bridge.fail('save_config', 'Read-only file system (os error 30)');
    await settings.saveSettings('change');
    expect(settings.notSaved).toBe('Read-only file system (os error 30)');
    bridge.handle('save_config', null);
    await expect(settings.saveSettings('recent')).resolves.toBe(true);
    expect(settings.notSaved).toBeNull();
    bridge.fail('save_config', 'No space left on device (os error 28)');
    await settings.saveSettings('change');
    expect(settings.notSaved).toBe('No space left on device (os error 28)');
  });

  it('a saved setting tells nothing', async () => {
    bridge.handle('save_config', null);
    await expect(useSettingsSaves().saveSettings('change')).resolves.toBe(true);
    expect(useSettingsSaves().notSaved).toBeNull();
  });
});
