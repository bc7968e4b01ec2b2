// The processes of a program started under WebKitWebDriver, read from /proc: the tree
// below a process, a program found by its executable's name, and each process's memory
// and CPU time. Shared by the bench scripts that watch the real window.
import { readFileSync, readdirSync } from 'node:fs';

export const CLOCK_TICKS = 100; // USER_HZ on Linux

export function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // Fields after the command name, which may hold spaces and is closed by the last ')'.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    ppid: Number(fields[1]),
    startTicks: Number(fields[19]),
    // User and system time of all the process's threads, in clock ticks.
    cpuTicks: Number(fields[11]) + Number(fields[12]),
  };
}

function allPids() {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
}

export function descendants(root) {
  const children = new Map();
  for (const pid of allPids()) {
    try {
      const { ppid } = procStat(pid);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(pid);
    } catch {
      /* gone */
    }
  }
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

export function processName(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

// The first process below `root` whose name is `name` (cut to the kernel's 15 characters).
export function findProgram(root, name) {
  return descendants(root).find((pid) => {
    try {
      return processName(pid) === name.slice(0, 15);
    } catch {
      return false;
    }
  });
}

// The window's processes below the driver: the program (its UI process) and the web view's
// web process.
export function windowProcesses(driverPid, binary) {
  const ui = findProgram(driverPid, binary.split('/').pop());
  if (!ui) throw new Error(`${binary}: program process not found`);
  const web = findProgram(ui, 'WebKitWebProcess');
  if (!web) throw new Error('the web process was not found');
  return { ui, web };
}

export function memoryKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
  let pss = 0;
  try {
    pss = Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
  } catch {
    /* not readable */
  }
  return { pid, name: processName(pid), rss, pss };
}
