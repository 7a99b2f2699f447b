// A private desktop (Xvfb, a window manager, a session bus and the
// accessibility bus) held by vexa-desktop-host, up until its standard input
// closes. Resolves with the host process and the environment it printed.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import readline from 'node:readline';

export async function startDesktop(hostProgram) {
  const host = spawn(hostProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const desktop = await new Promise((resolve, reject) => {
    const found = {};
    readline.createInterface({ input: host.stdout }).on('line', (line) => {
      if (line === 'ready') resolve(found);
      const at = line.indexOf('=');
      if (at > 0) found[line.slice(0, at)] = line.slice(at + 1);
    });
    host.on('exit', (code) => reject(new Error(`the desktop did not start (${code})`)));
  });
  return { host, desktop };
}

// The pid of the accessibility registry of the desktop's bus, once something
// has asked for it; null before.
export function registryPid(desktop) {
  for (const entry of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('at-spi2-registryd')) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`DISPLAY=${desktop.DISPLAY}`))
        return Number(entry);
    } catch {}
  }
  return null;
}
