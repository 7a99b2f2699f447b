// The real vexa started in a fresh HOME and stopped by a signal at a chosen
// moment of its start, and whether it ended soundly: with status 0 and the
// lines it had to log written, or killed by that signal before it had logged
// anything (its handlers are the first thing it sets up). Each start logs to
// a private copy of /tmp/vexa.log, so its lines are its own.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { endsWithScript, portAnswers, privateHome, privateLog, sleep, vexaPort, waitFor } from './mcp_client.mjs';

// The start-up's last line: a start that wrote the configuration runs to it.
export const lastStartLine = '[app] notification auth granted=';

// `env(home)` gives the process's environment; the signal goes `delayMs` after
// the spawn, or `afterConfigMs` after ~/.vexa/config.json appears (when the
// start-up's background work begins), right after `alongside()` if given (no
// signal when `signal` is null). `endWithinMs` bounds the wait for the end.
export async function stopDuringStart(program,
  { env, signal, delayMs, afterConfigMs, alongside, endWithinMs = 20_000 }) {
  await waitFor(async () => !(await portAnswers()), `port ${vexaPort} to be free`, 90_000);
  const home = privateHome('vexa-stop-');
  const log = privateLog(home);
  const configPath = path.join(home.home, '.vexa/config.json');
  const [command, ...args] = [...log.wrapper, program];
  const vexa = endsWithScript(spawn(command, args, { env: env(home), stdio: ['ignore', 'ignore', 'pipe'] }));
  let stderr = '';
  vexa.stderr.on('data', (chunk) => { stderr += chunk; });
  let exit = null;
  const ended = new Promise((resolve) => vexa.on('exit', (code, sig) => resolve((exit = { code, signal: sig }))));

  if (afterConfigMs === undefined) {
    await sleep(delayMs);
  } else {
    for (const end = Date.now() + 30_000; exit === null && !existsSync(configPath) && Date.now() < end;) await sleep(2);
    await sleep(afterConfigMs);
  }
  const sentAt = Date.now();
  alongside?.();
  if (exit === null && signal) vexa.kill(signal);
  const timer = sleep(endWithinMs).then(() => null);
  const outcome = await Promise.race([ended, timer]);
  if (outcome === null) vexa.kill('SIGKILL');
  await ended;
  const result = {
    moment: afterConfigMs === undefined ? `${delayMs} ms after the spawn` : `${afterConfigMs} ms after the config`,
    signal, exit, endMs: Date.now() - sentAt, timedOut: outcome === null,
    configWritten: existsSync(configPath), log: log.read(), stderr,
  };
  home.remove();
  return result;
}

// Why the end was not sound, or null when it was.
export function unsoundEnd(result) {
  const { exit, signal, log, configWritten } = result;
  const tail = result.stderr.trim().split('\n').slice(-3).join(' | ');
  if (result.timedOut) return `did not end within the bound after ${signal ?? 'the stop'}`;
  if (signal && exit.signal === signal) return log === '' ? null : `killed by ${signal} after its handlers existed`;
  if (exit.code !== 0) return `ended with ${JSON.stringify(exit)}: ${tail}`;
  if (configWritten && !log.includes(lastStartLine)) return `the log lacks the start's last lines: ${log.slice(-300)}`;
  return null;
}
