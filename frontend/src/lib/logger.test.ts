import { afterEach, describe, expect, it, vi } from 'vitest';
import { uiLogger } from './logger';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';

describe('uiLogger', () => {
  let bridge: FakeBridge;
  afterEach(() => bridge.uninstall());

  it.each([
    ['action', 'log_action', 'action'],
    ['info', 'log_info', 'message'],
    ['warning', 'log_warning', 'message'],
    ['error', 'log_error', 'message'],
  ] as const)('%s sends %s, with empty or absent details as null', async (method, command, textKey) => {
    bridge = installFakeBridge();
    await uiLogger[method]('CONFIG', 'Set theme', 'dark');
    await uiLogger[method]('CONFIG', 'Set theme', '');
    await uiLogger[method]('CONFIG', 'Set theme');
    expect(bridge.callsOf(command)).toEqual([
      { category: 'CONFIG', [textKey]: 'Set theme', details: 'dark' },
      { category: 'CONFIG', [textKey]: 'Set theme', details: null },
      { category: 'CONFIG', [textKey]: 'Set theme', details: null },
    ]);
  });

  it.each([
    ['action', 'log_action', 'Failed to log action:'],
    ['info', 'log_info', 'Failed to log info:'],
    ['warning', 'log_warning', 'Failed to log warning:'],
    ['error', 'log_error', 'Failed to log error:'],
  ] as const)('a failing %s completes normally and leaves a console line', async (method, command, text) => {
    bridge = installFakeBridge();
    bridge.fail(command, 'poisoned lock: another task failed inside');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(uiLogger[method]('PLAYLIST', 'Undo', 'Stack: 1')).resolves.toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith(text, 'poisoned lock: another task failed inside');
  });
});
