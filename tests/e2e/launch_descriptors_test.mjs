// A program that `session start` launches holds none of vexa's descriptors:
// once vexa ends, its port is free again although the program still runs.
// Runs inside a private X server and session bus:
//   xvfb-run -a dbus-run-session -- node launch_descriptors_test.mjs <vexa>
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { connectClient, httpTransport, portAnswers, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-launch-');
const vexa = await startVexa(vexaProgram, home, { QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
const probe = path.join(home.home, 'probe.sh');
const pidFile = path.join(home.home, 'probe.pid');
let probePid = null;

await runTest('launched program descriptors', async () => {
  writeFileSync(probe, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 120\n`, { mode: 0o700 });
  const applications = path.join(home.home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'vexa-fd-probe.desktop'),
                `[Desktop Entry]\nType=Application\nName=Fd Probe\nExec=${probe}\n`);

  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-launch-test');
  // The probe opens no window, so the session itself is refused; the launch is what counts.
  await client.callTool({ name: 'session', arguments: { action: 'start', apps: ['Fd Probe'] } });
  await client.close();
  await waitFor(() => existsSync(pidFile), 'the probe to start', 20_000);
  probePid = Number(readFileSync(pidFile, 'utf8'));

  const fdFolder = `/proc/${probePid}/fd`;
  const held = Object.fromEntries(readdirSync(fdFolder).map((fd) => [fd, readlinkSync(path.join(fdFolder, fd))]));
  assert.deepEqual(held, { 0: '/dev/null', 1: '/dev/null', 2: '/dev/null' });

  await vexa.stop();
  assert.equal(await portAnswers(), false, 'the launched program still holds the port');
}, async () => {
  if (probePid) try { process.kill(probePid, 'SIGKILL'); } catch {}
  await vexa.stop();
  home.remove();
});
