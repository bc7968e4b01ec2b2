import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The interface module mounts itself when evaluated; here it only counts its evaluations.
const interfaceModule = { evaluated: 0 };

async function loadEntry(): Promise<void> {
  vi.resetModules();
  interfaceModule.evaluated = 0;
  vi.doMock('./app', () => {
    interfaceModule.evaluated++;
    return {};
  });
  await import('./main');
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await vi.dynamicImportSettled();
}

describe('the entry starts the interface after the first paint', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] }));
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('imports the interface once, after the first frame, not before it', async () => {
    await loadEntry();
    await vi.dynamicImportSettled();
    expect(interfaceModule.evaluated).toBe(0);
    await advance(20); // the first frame (16 ms) and the task queued from it
    expect(interfaceModule.evaluated).toBe(1);
    await advance(500); // the hidden-window fallback finds it started
    expect(interfaceModule.evaluated).toBe(1);
  });

  it('starts it in a window that gets no frame callbacks (opened hidden)', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    await loadEntry();
    await advance(249);
    expect(interfaceModule.evaluated).toBe(0);
    await advance(1);
    expect(interfaceModule.evaluated).toBe(1);
  });
});
