// The user-Chrome guard of the real vexa, with vexa_require_user_chrome on: a
// headless Chromium on a profile of its own stands in for the user's Chrome;
// a web start is refused until it runs, and quitting it stops vexa's Chromium. Vexa and the stand-in run in a PID
// namespace of their own, so the other Chromiums of this machine's user are
// not in the process table vexa reads.
//   node web_chrome_guard_test.mjs <vexa>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
if (process.getuid() !== 0) {
  console.log('web chrome guard: skipped, a PID namespace needs root');
  process.exit(77);
}
const home = privateHome('vexa-web-guard-');
const chromium = closedNetworkChromium(home);
const site = await fixtureSite({ '/a.html': '<title>Alpha</title><p>a</p>' });

const userProfile = path.join(home.home, 'user-chrome');
const settings = path.join(home.home, '.vexa');
mkdirSync(settings, { mode: 0o700, recursive: true });
writeFileSync(path.join(settings, 'defaults.json'), JSON.stringify({ vexa_require_user_chrome: true }), { mode: 0o600 });
// Starts the stand-in user Chromium beside vexa, inside the namespace, once
// the test opens the fifo: vexa first runs with no user Chromium at all.
const launcher = path.join(home.home, 'with-user-chrome');
const startUserChrome = path.join(home.home, 'start-user-chrome');
execFileSync('mkfifo', ['-m', '600', startUserChrome]);
writeFileSync(launcher, `#!/bin/sh\n(read go < ${JSON.stringify(startUserChrome)}; ` +
  `exec ${JSON.stringify(chromium.executable)} --headless=new --disable-gpu --no-sandbox ` +
  `--user-data-dir=${JSON.stringify(userProfile)} about:blank >/dev/null 2>&1) &\nexec "$@"\n`);
chmodSync(launcher, 0o700);

function userChromium() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    // The browser itself, not a launcher script still on its way to it.
    if (path.basename(args[0]) === 'chromium' && args.includes(`--user-data-dir=${userProfile}`) &&
      !args.some((a) => a.startsWith('--type='))) return Number(entry);
  }
  return null;
}

let vexa = null;
let client = null;
await runTest('web chrome guard', async () => {
  const vexaLog = privateLog(home);
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, chromium.env,
    { wrapper: [...vexaLog.wrapper, 'unshare', '--pid', '--fork', '--mount-proc', '--kill-child=SIGTERM', launcher] });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-guard-test');
  const web = (args) => callJson(client, 'web', args);
  const refusal = "Please open Google Chrome first, then retry. Vexa runs a separate Chrome profile and can't start " +
    'while your main Chrome is closed.';

  assert.deepEqual(await web({ action: 'start', url: site.url('/a.html') }), { error: `web start: ${refusal}` });
  assert.equal(automationChromium(home), null, 'no Chromium of vexa\'s without the user\'s');
  writeFileSync(startUserChrome, 'go\n');
  await waitFor(() => userChromium() !== null, 'the stand-in user Chromium', 15_000);

  const started = await web({ action: 'start', url: site.url('/a.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  assert.ok(automationChromium(home), 'vexa\'s Chromium runs beside the user\'s');

  process.kill(userChromium(), 'SIGTERM');
  await waitFor(() => automationChromium(home) === null, 'vexa\'s Chromium to stop', 8_000);
  // The end of the user's Chromium acts at once; the 3 s poll can still see it gone first when its tick falls
  // between the process's exit and the event (ChromeIdentityGuardTest shows the event alone, with no poll).
  assert.match(log(), /\[chrome-guard\] User Chrome absent \((user-quit(-final)?|periodic-poll)\) — shutting down/);
  assert.deepEqual(await web({ action: 'cdp_launch' }), { error: refusal });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null && userChromium() === null, 'the browsers to end', 15_000)
    .catch(() => {});
  await site.close();
  home.remove();
});
