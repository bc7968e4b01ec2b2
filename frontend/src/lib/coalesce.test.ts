import { describe, expect, it } from 'vitest';
import { coalesced } from './coalesce';

function controlled() {
  const runs: { resolve: (v: number) => void; reject: (e: unknown) => void }[] = [];
  let started = 0;
  const task = coalesced(
    () =>
      new Promise<number>((resolve, reject) => {
        started += 1;
        runs.push({ resolve, reject });
      }),
  );
  const tick = () => new Promise((r) => setTimeout(r, 0));
  return { task, runs, started: () => started, tick };
}

describe('a coalesced task', () => {
  it('runs at once when idle, and merges every request made meanwhile into one follow-up run', async () => {
    const { task, runs, started, tick } = controlled();
    const first = task.request();
    await tick();
    const waiting = [task.request(), task.request(), task.request()];
    expect(task.busy()).toBe(true);
    expect(started()).toBe(1);
    runs[0].resolve(1);
    await expect(first).resolves.toBe(1);
    await tick();
    expect(started()).toBe(2);
    runs[1].resolve(2);
    await expect(Promise.all(waiting)).resolves.toEqual([2, 2, 2]);
    await tick();
    expect(task.busy()).toBe(false);
    expect(started()).toBe(2);
  });

  it('gives a failure to the requests that run covered, and goes on afterwards', async () => {
    const { task, runs, tick } = controlled();
    const first = task.request();
    await tick();
    const second = task.request();
    runs[0].reject('first failed');
    await expect(first).rejects.toBe('first failed');
    await tick();
    runs[1].resolve(7);
    await expect(second).resolves.toBe(7);
  });

  it('is idle once no run goes and none waits: a failed run and its follow-up included', async () => {
    const { task, runs, tick } = controlled();
    await task.idle();
    void task.request().catch(() => undefined);
    await tick();
    void task.request();
    let idle = false;
    void task.idle().then(() => (idle = true));
    runs[0].reject('first failed');
    await tick();
    expect(idle).toBe(false);
    runs[1].resolve(2);
    await tick();
    expect(idle).toBe(true);
  });
});
