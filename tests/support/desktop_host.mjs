// A private desktop (Xvfb, a window manager, a session bus and the
// accessibility bus) held by vexa-desktop-host, up until its standard input
// closes. Resolves with the host process and the environment it printed.
import { spawn } from 'node:child_process';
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
