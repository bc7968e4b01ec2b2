// One run in flight plus at most one waiting: requests made while a run is going
// merge into a single follow-up run that starts when it ends. A burst of changes
// (a slider being dragged) then costs at most two runs, and the last run always
// starts after the last request, so it sees the latest state and finishes last.

export interface CoalescedTask<T> {
  /** Resolves (or rejects) with the outcome of the first run that starts at or after this request. */
  request(): Promise<T>;
  /** True while a run is going. */
  busy(): boolean;
  /** Resolves once no run is going and none is waiting: at once when idle. */
  idle(): Promise<void>;
}

interface Waiting<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function waiting<T>(): Waiting<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function coalesced<T>(run: () => Promise<T>): CoalescedTask<T> {
  let running = false;
  let next: Waiting<T> | null = null;
  let idleWaiters: (() => void)[] = [];

  function start(): Promise<T> {
    running = true;
    const outcome = Promise.resolve().then(run);
    outcome.then(finish, finish);
    return outcome;
  }

  function finish(): void {
    running = false;
    if (next === null) {
      const waiters = idleWaiters;
      idleWaiters = [];
      for (const wake of waiters) wake();
      return;
    }
    const follower = next;
    next = null;
    start().then(follower.resolve, follower.reject);
  }

  return {
    request(): Promise<T> {
      if (!running) return start();
      if (next === null) next = waiting<T>();
      return next.promise;
    },
    busy: () => running,
    idle(): Promise<void> {
      if (!running) return Promise.resolve();
      return new Promise((resolve) => idleWaiters.push(resolve));
    },
  };
}
