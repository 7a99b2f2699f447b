// The real vexa on a private desktop whose accessibility registry is busy
// (stopped with SIGSTOP, as a loaded machine can keep it from answering),
// stopped by SIGTERM or SIGINT at moments of its start and of a session start
// that the registry holds; then on desktops that end with the stop (a logout,
// or a Ctrl+C that reaches the display's server too). Every end is status 0
// with the log written, death by the signal before vexa has set up its
// handlers, or, once the display is gone, status 1 with that in the log;
// never a crash.
//   node busy_accessibility_stop_test.mjs <vexa> <vexa-desktop-host> <atspi_walk>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { callJson, connectClient, httpTransport, privateHome, privateLog, runTest, sleep, startVexa, vexaPort,
  waitFor } from '../support/mcp_client.mjs';
import { registryPid, startDesktop } from '../support/desktop_host.mjs';
import { desktopAppEnv, formArgv, formEntries, startWalker } from '../support/gtk_form.mjs';
import { lastStartLine, stopDuringStart, unsoundEnd } from '../support/stop_during_start.mjs';

const [vexaProgram, hostProgram, walkProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const formHome = privateHome('vexa-busy-stop-');
const children = [];
let registry = null;

const tries = [
  ...[150, 400, 700, 1200].map((delayMs, i) => ({ delayMs, signal: i % 2 ? 'SIGINT' : 'SIGTERM' })),
  ...[0, 50, 300].flatMap((afterConfigMs) => [{ afterConfigMs, signal: 'SIGTERM' }, { afterConfigMs, signal: 'SIGINT' }]),
];
// How long into a held session start the signal comes.
const intoSessionStart = [[200, 'SIGTERM'], [1000, 'SIGINT'], [3000, 'SIGTERM']];
// The display's end, with a signal or alone.
const displayEnds = [[0, 'SIGTERM'], [200, 'SIGINT'], [100, null]];
const displayGone = 'Lost the connection to the display';
const offscreenOn = (desktop) => (home) => ({ ...home.env, ...desktop, QT_QPA_PLATFORM: 'offscreen' });

await runTest('stop during a busy accessibility start', async () => {
  // A walk that sees a form has had the registry started and answering.
  const env = desktopAppEnv(formHome.env, desktop);
  const form = spawn(formArgv[0], formArgv.slice(1), { env, stdio: 'ignore' });
  children.push(form);
  const walker = startWalker(walkProgram, form.pid, env);
  children.push(walker.child);
  await waitFor(async () => (await walker.walk()).entries === formEntries.length, 'the walk to see the form', 30_000);
  registry = registryPid(desktop);
  assert.ok(registry, 'the registry runs');
  process.kill(registry, 'SIGSTOP');

  const faults = [];
  for (const moment of tries) {
    const result = await stopDuringStart(vexaProgram, { ...moment, env: offscreenOn(desktop), endWithinMs: 30_000 });
    const fault = unsoundEnd(result);
    if (fault) faults.push(`${result.signal} ${result.moment}: ${fault}`);
  }

  for (const [delay, signal] of intoSessionStart) {
    const home = privateHome('vexa-busy-stop-');
    const log = privateLog(home);
    const vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' },
      { desktop: true, wrapper: log.wrapper });
    const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-busy-stop');
    const started = callJson(client, 'session', { action: 'start', apps: ['yad'] }).catch(() => null);
    await sleep(delay);
    vexa.vexa.kill(signal);
    await waitFor(() => vexa.state.exit !== null, 'vexa to end', 30_000).catch(() => vexa.vexa.kill('SIGKILL'));
    await started;
    if (vexa.state.exit?.code !== 0 || !log.read().includes(lastStartLine))
      faults.push(`${signal} ${delay} ms into a session start: ended with ${JSON.stringify(vexa.state.exit)}`);
    home.remove();
  }
  process.kill(registry, 'SIGCONT');

  for (const [afterConfigMs, signal] of displayEnds) {
    const ending = await startDesktop(hostProgram);
    const hostEnded = new Promise((resolve) => ending.host.on('exit', resolve));
    const result = await stopDuringStart(vexaProgram, {
      afterConfigMs, signal, env: offscreenOn(ending.desktop), alongside: () => ending.host.stdin.end(),
    });
    await hostEnded;
    const lost = result.exit.code === 1 && result.log.includes(displayGone);
    const fault = lost ? null : unsoundEnd(result);
    if (fault) faults.push(`the display's end and ${signal ?? 'no signal'} ${result.moment}: ${fault}`);
  }
  assert.deepEqual(faults, []);
}, async () => {
  if (registry) process.kill(registry, 'SIGCONT');
  for (const child of children) child.kill();
  host.stdin.end();
  await sleep(500);
  formHome.remove();
});
