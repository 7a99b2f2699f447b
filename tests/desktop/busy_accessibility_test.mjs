// The real vexa on a private desktop whose accessibility registry is busy:
// the registry is stopped (SIGSTOP) before vexa starts, as a loaded machine
// can keep it from answering for seconds. A session start on a GTK form
// (yad) waits for it and scans the form once it answers; one that gets no
// answer at all says the service is busy. Neither is a permission refusal.
//   node busy_accessibility_test.mjs <vexa> <vexa-desktop-host> <atspi_walk>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { registryPid, startDesktop } from '../support/desktop_host.mjs';
import { desktopAppEnv, formArgv, formEntries, missingEntries, startWalker } from '../support/gtk_form.mjs';

const [vexaProgram, hostProgram, walkProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-busy-a11y-');
const env = desktopAppEnv(home.env, desktop);
const children = [];

let registry = null;
const resume = () => { if (registry) process.kill(registry, 'SIGCONT'); };
let vexa = null;
await runTest('busy accessibility', async () => {
  const form = spawn(formArgv[0], formArgv.slice(1), { env, stdio: 'ignore' });
  children.push(form);
  // A walk that sees the form has had the registry started and answering.
  const walker = startWalker(walkProgram, form.pid, env);
  children.push(walker.child);
  await waitFor(async () => (await walker.walk()).entries === formEntries.length, 'the walk to see the form', 30_000);
  registry = registryPid(desktop);
  assert.ok(registry, 'the registry runs');

  process.kill(registry, 'SIGSTOP');
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-busy-accessibility');
  const start = () => callJson(client, 'session', { action: 'start', apps: ['yad'] });

  // Answered three seconds into the start: it waits, then scans the form.
  const resumed = sleep(3000).then(resume);
  const started = await start();
  await resumed;
  assert.deepEqual(missingEntries(started), [], JSON.stringify(started));

  // Not answered at all: busy, not refused.
  process.kill(registry, 'SIGSTOP');
  const busy = await start().finally(resume);
  // An error with a hint arrives as the whole object's JSON.
  assert.equal(JSON.parse(busy.error).error, 'The accessibility service is busy: it did not answer within 10 s');

  assert.deepEqual(missingEntries(await start()), []);
}, async () => {
  resume();
  for (const child of children) child.kill();
  await vexa?.stop();
  host.stdin.end();
  await sleep(500);
  home.remove();
});
