// An artificial load for whole-system tests of what a busy machine does:
// one busy loop per core, at the tests' own priority, until stopped.
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';

// Starts the loops; the function it answers ends them.
export function loadEveryCore() {
  const loops = Array.from({ length: availableParallelism() }, () =>
    spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => {
    for (const loop of loops) loop.kill('SIGKILL');
  };
}
