// The first launch through the real vexa on a private desktop (Xvfb,
// openbox) with a fresh HOME: the onboarding window opens on the Welcome
// page and writes its layout block, and the MCP server answers meanwhile.
//   node onboarding_test.mjs <vexa> <vexa-desktop-host>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, endsWithScript, httpTransport, portAnswers, privateHome, runTest, sleep, vexaPort,
  waitFor } from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-onboarding-');
// Launch at login was answered already: its alert would stand in front.
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700, recursive: true });
writeFileSync(path.join(home.home, '.vexa', 'defaults.json'),
  JSON.stringify({ vexa_launch_at_login_prompted: true }), { mode: 0o600 });
const base = { ...home.env, ...desktop };
for (const name of ['WAYLAND_DISPLAY', 'NO_AT_BRIDGE']) delete base[name];
const x = (program, args) => execFileSync(program, args, { env: base, encoding: 'utf8' });

let vexa = null;
await runTest('onboarding', async () => {
  await waitFor(async () => !(await portAnswers()), `port ${vexaPort} to be free`, 90_000);
  vexa = endsWithScript(spawn(vexaProgram, [], { env: { ...base, QT_QPA_PLATFORM: 'xcb' },
    stdio: ['ignore', 'ignore', 'pipe'] }));
  let errors = '';
  vexa.stderr.on('data', (chunk) => { errors += chunk; });

  const configPath = path.join(home.home, '.vexa', 'config.json');
  await waitFor(async () => existsSync(configPath) && (await portAnswers()), 'vexa to listen', 30_000);
  let welcome = null;
  await waitFor(() => {
    try { welcome = x('xdotool', ['search', '--onlyvisible', '--pid', String(vexa.pid), '--name', '^Welcome$']).trim(); }
    catch { welcome = null; }
    return welcome;
  }, 'the onboarding window', 30_000);
  const geometry = x('xdotool', ['getwindowgeometry', welcome.split('\n')[0]]);
  assert.match(geometry, /Geometry: 640x860/, geometry);

  await waitFor(() => errors.includes('[VEXA-ONBOARD] step=WelcomeStep'), 'the layout block', 20_000);
  const block = errors.slice(errors.indexOf('[VEXA-ONBOARD] step=WelcomeStep')).split('\n')[0];
  assert.ok(block.includes(' root.bounds=(0.0, 0.0, 640.0, 860.0) '), block);
  assert.match(block, / step\.view\.frame=\(0\.0, 0\.0, 552\.0, \d+\.0\) /, block);

  // The server answers while the window is up.
  const { token } = JSON.parse(readFileSync(configPath, 'utf8'));
  const client = await connectClient(httpTransport(vexaPort, token), 'vexa-onboarding-test');
  const tools = await client.listTools();
  assert.ok(tools.tools.length > 0);
  assert.equal((await callJson(client, 'stop_recording', {})).error, 'not recording');
}, async () => {
  if (vexa && vexa.exitCode === null) {
    vexa.kill('SIGTERM');
    await waitFor(() => vexa.exitCode !== null || vexa.signalCode !== null, 'vexa to end', 15_000)
      .catch(() => vexa.kill('SIGKILL'));
  }
  host.stdin.end();
  await sleep(500);
  home.remove();
});
