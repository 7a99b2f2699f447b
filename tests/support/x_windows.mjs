// Windows of a private desktop as the X tools see them. xdotool's search
// ends with BadWindow when any window goes away while it reads the tree,
// which is not the same as finding nothing: such a search is made again.
import { spawnSync } from 'node:child_process';

const run = (env, program, args) =>
  spawnSync(program, args, { env, encoding: 'utf8', timeout: 30_000 });

// The id of the visible window with exactly this name, or null when there
// is none.
export function visibleWindowNamed(env, name) {
  for (let tries = 0; ; ++tries) {
    const found = run(env, 'xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]);
    if (found.status === 0) return found.stdout.trim().split('\n')[0];
    if (found.status === 1 && !found.stderr.trim()) return null;
    if (tries === 20) throw new Error(`xdotool search failed: ${found.stderr || found.error}`);
  }
}

// Whether the window is mapped and shows; false once it is hidden or gone.
export function windowShows(env, id) {
  const info = run(env, 'xwininfo', ['-id', id]);
  if (info.status === 0) return /Map State: IsViewable/.test(info.stdout);
  if (/BadWindow|No such window/.test(info.stderr)) return false;
  throw new Error(`xwininfo failed: ${info.stderr || info.error}`);
}
