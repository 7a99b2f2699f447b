// The real vexa attached to a GTK form from Debian (yad) on a private
// desktop, its scan asked for twenty times over MCP: every answer lists
// every labelled entry, and none takes much longer than a walk of the same
// tree with libatspi alone, run beside it. A reply read by another thread
// than the one waiting for it shows as a scan that stalls for a second and
// drops fields.
//   node gtk_form_info_test.mjs <vexa> <vexa-desktop-host> <atspi_walk>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { desktopAppEnv, formArgv, formEntries, missingEntries, startWalker } from '../support/gtk_form.mjs';

const [vexaProgram, hostProgram, walkProgram] = process.argv.slice(2);
const rounds = 20;

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-gtk-info-');
const env = desktopAppEnv(home.env, desktop);
const children = [];

let vexa = null;
await runTest('gtk form info', async () => {
  const form = spawn(formArgv[0], formArgv.slice(1), { env, stdio: 'ignore' });
  children.push(form);
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-gtk-form-info');
  const info = () => callJson(client, 'session', { action: 'info' });

  let started;
  await waitFor(async () => {
    started = await callJson(client, 'session', { action: 'start', apps: ['yad'] });
    return !started.error && missingEntries(started).length === 0;
  }, 'a session on the form', 60_000).catch(() => assert.fail(JSON.stringify(started)));

  const walker = startWalker(walkProgram, form.pid, env);
  children.push(walker.child);
  let first;
  await waitFor(async () => (first = await walker.walk()).entries === formEntries.length, 'the walk to see the form',
    20_000).catch(() => assert.fail(JSON.stringify(first)));

  const timings = [];
  for (let round = 0; round < rounds; ++round) {
    // Both timed as the client sees them, each answer a process's wake-up away.
    const walkBegun = performance.now();
    const walked = await walker.walk();
    const walk = performance.now() - walkBegun;
    assert.equal(walked.errors, 0, JSON.stringify(walked));
    const begun = performance.now();
    const report = await info();
    timings.push({ walk: Math.round(walk), info: Math.round(performance.now() - begun) });
    assert.ok(!report.error, JSON.stringify(report));
    assert.deepEqual(missingEntries(report), [], `round ${round}: ${JSON.stringify(report)}`);
  }
  // The slowest walk of the run stands for what the machine allows now.
  const limit = 3 * Math.max(...timings.map((t) => t.walk)) + 50;
  assert.deepEqual(timings.filter((t) => t.info > limit), [],
    `scans slower than ${limit.toFixed(0)} ms: ${JSON.stringify(timings)}`);
}, async () => {
  for (const child of children) child.kill();
  await vexa?.stop();
  host.stdin.end();
  await sleep(500);
  home.remove();
});
