// A GTK form from Debian (yad) with three entries named only by the labels
// beside them, and walks of its accessibility tree with libatspi alone
// (atspi_walk), the yardstick of vexa's own scans.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export const formArgv = ['yad', '--form', '--title=Send Money', '--field=Recipient', '--field=Amount',
  '--field=PIN:H', '--button=Send:0', '--button=Cancel:1'];
// The tools vexa names the entries by.
export const formEntries = ['fill_amount', 'fill_pin', 'fill_recipient'];
export const missingEntries = (report) => {
  const tools = (report.interactive_elements ?? []).map((e) => e.tool);
  return formEntries.filter((t) => !tools.includes(t));
};

// The environment of an application on the private desktop, as a desktop
// session with accessibility on gives it.
export function desktopAppEnv(homeEnv, desktop) {
  const env = { ...homeEnv, ...desktop, GTK_THEME: 'Adwaita' };
  for (const name of ['WAYLAND_DISPLAY', 'AT_SPI_BUS_ADDRESS', 'NO_AT_BRIDGE']) delete env[name];
  return env;
}

// One walk of the process's tree per call: {ms, nodes, entries, errors}.
export function startWalker(program, pid, env) {
  const child = spawn(program, [String(pid)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const walk = async () => {
    child.stdin.write('\n');
    const { value, done } = await lines.next();
    if (done) throw new Error('atspi_walk ended');
    return JSON.parse(value);
  };
  return { child, walk };
}
