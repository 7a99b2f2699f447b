// The global Ctrl+Alt+R of the real vexa on a private desktop, with Qt on its
// offscreen platform: the key is grabbed on the X display all the same. Two
// presses typed through XTest 0.1 s apart give one toggle and the debounce
// line; a key another client holds is refused and the server serves on.
//   node hot_key_test.mjs <vexa> <vexa-desktop-host> <hot_key_holder>
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import readline from 'node:readline';
import { callJson, connectClient, httpTransport, privateHome, privateLog, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram, holderProgram] = process.argv.slice(2);
const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-hotkey-');
const vexaLog = privateLog(home);
const env = { ...desktop, QT_QPA_PLATFORM: 'offscreen' };
let vexa = null;
let holder = null;

await runTest('hot key', async () => {
  // Another client holds the key first.
  holder = spawn(holderProgram, [], { env: { ...process.env, ...desktop }, stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: holder.stdout }).on('line', (line) => line === 'held' && resolve());
    holder.on('exit', (code) => reject(new Error(`the holder ended (${code})`)));
  });
  let log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, env, { desktop: true, wrapper: vexaLog.wrapper });
  await waitFor(() => log().includes('[hotkey] '), 'the hot key to be tried', 30_000);
  assert.match(log(), /\[ERROR\]\[hotkey\] XGrabKey failed: 10\n/);
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-hotkey-test');
  const listed = await client.listTools();
  assert.ok(listed.tools.length > 0, 'the server answers without its hot key');
  await client.close();
  await vexa.stop();
  holder.stdin.end();
  await new Promise((resolve) => holder.on('exit', resolve));
  holder = null;

  log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, env, { desktop: true, wrapper: vexaLog.wrapper });
  await waitFor(() => log().includes('[hotkey] Ctrl+Alt+R registered for toggle-recording'),
    'the hot key to be registered', 30_000);
  execFileSync('xdotool', ['key', '--delay', '100', 'ctrl+alt+r', 'ctrl+alt+r'], { env: { ...process.env, ...desktop } });
  await waitFor(() => log().includes('[hotkey] debounced ('), 'the second press to be dropped', 30_000);
  const [, ms] = log().match(/\[hotkey\] debounced \((\d+)ms since last\)/);
  assert.ok(Number(ms) < 400, `${ms} ms`);
}, async () => {
  await vexa?.stop();
  holder?.stdin.end();
  home.remove();
  host.stdin.end();
});
