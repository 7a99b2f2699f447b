// An Electron application through the real vexa on a private desktop and the
// reference SDK client: "session start" on an installed application that
// reads as Electron relaunches it with a debug port (9223, then 9224 for the
// next session) and attaches to its web page; a second start replaces the
// instance on the port; "session end" stops it; a port another program holds
// is left to it, with an error. The application is a stand-in: a desktop
// entry whose program (with resources/app beside it) runs headless Chromium
// with the debug port it is given, on a local page that opens a web page.
//   node electron_apps_test.mjs <vexa> <vexa-desktop-host>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);
const home = privateHome('vexa-electron-');
const vexaLog = privateLog(home);
const site = await fixtureSite({ '/app.html': '<title>Stand In Home</title><p>the application</p>' });

const chromium = execFileSync('sh', ['-c', 'command -v chromium || command -v google-chrome'], { encoding: 'utf8' }).trim();
const folder = path.join(home.home, 'opt/standin');
const program = path.join(folder, 'standin-app');
mkdirSync(path.join(folder, 'resources/app'), { recursive: true });
writeFileSync(path.join(home.home, 'local.html'),
  `<title>Local</title><script>window.open(${JSON.stringify(site.url('/app.html'))})</script>`);
writeFileSync(program, `#!/bin/sh
trap 'kill -TERM $child 2>/dev/null; wait $child; exit 0' TERM
${JSON.stringify(chromium)} --headless=new --disable-gpu --disable-quic --no-first-run --no-default-browser-check \\
  --disable-background-networking --disable-component-update --disable-sync --disable-extensions \\
  --disable-popup-blocking ${process.getuid() === 0 ? '--no-sandbox' : ''} \\
  --user-data-dir=${JSON.stringify(path.join(folder, 'profile-'))}$$ "$@" ${JSON.stringify('file://' + path.join(home.home, 'local.html'))} &
child=$!
wait $child
`);
chmodSync(program, 0o700);
mkdirSync(path.join(home.home, '.local/share/applications'), { recursive: true });
writeFileSync(path.join(home.home, '.local/share/applications/org.example.StandIn.desktop'),
  `[Desktop Entry]\nType=Application\nName=Stand In\nExec=${program} %U\n`);

// The stand-in's running instances: its wrapper scripts.
function instances() {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[1] === program) found.push(Number(entry));
    } catch {}
  }
  return found;
}

const { host, desktop } = await startDesktop(hostProgram);
const env = { ...desktop, QT_QPA_PLATFORM: 'offscreen' };
let vexa = null;
let client = null;
let squatter = null;
await runTest('Electron applications over MCP', async () => {
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, env, { desktop: true, wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-electron-test');
  const start = () => callJson(client, 'session', { action: 'start', apps: ['org.example.StandIn'] });
  const end = () => callJson(client, 'session', { action: 'end', note: '## Task\nstand-in' });

  // By default the application speaks DevTools over a pipe: no port opens.
  const piped = await start();
  assert.equal(piped.status, 'attached', JSON.stringify(piped));
  assert.equal(piped.transport, 'cdp-electron');
  assert.equal(piped.port, null, 'no debug port');
  assert.equal(piped.url, site.url('/app.html'));
  assert.ok(JSON.stringify(await callJson(client, 'web', { action: 'scan', element: 'card', purpose: 'stand in application' }))
    .includes(site.url('/app.html')));
  await end();
  await waitFor(() => instances().length === 0, 'the piped application to end', 15_000);

  // The rest speaks over ports, which the user allows with a setting.
  await client.close();
  await vexa.stop();
  const defaults = path.join(home.home, '.vexa', 'defaults.json');
  writeFileSync(defaults, JSON.stringify({ ...JSON.parse(readFileSync(defaults, 'utf8')), vexa_electron_debug_port: true }),
    { mode: 0o600 });
  vexa = await startVexa(vexaProgram, home, env, { desktop: true, wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-electron-test');

  const attached = await start();
  assert.equal(attached.status, 'attached', JSON.stringify(attached));
  assert.equal(attached.transport, 'cdp-electron');
  assert.equal(attached.bundle_id, 'org.example.StandIn');
  assert.equal(attached.port, 9223);
  assert.equal(attached.url, site.url('/app.html'), 'the web page, not the local one');
  assert.equal(attached.title, 'Stand In Home');
  const first = instances();
  assert.equal(first.length, 1, `one instance: ${first}`);

  // The page works as a Chrome tab does.
  const read = () => callJson(client, 'web', { action: 'scan', element: 'card', purpose: 'stand in application' });
  const scanned = await read();
  assert.ok(JSON.stringify(scanned).includes(site.url('/app.html')), JSON.stringify(scanned).slice(0, 800));

  const again = await start();
  assert.equal(again.status, 'attached', JSON.stringify(again));
  assert.equal(again.port, 9223, 'the same session and port');
  assert.ok(log().includes(`Terminating lingering CDP process ${first[0]} on port 9223`), 'the earlier instance is ended');
  await waitFor(() => !instances().includes(first[0]), 'the earlier instance to end', 15_000);
  assert.equal(instances().length, 1);

  const ended = await end();
  assert.equal(ended.error, undefined, JSON.stringify(ended));
  assert.ok(log().includes('Detached Electron CDP session'));
  await waitFor(() => instances().length === 0, 'the relaunched application to end', 15_000);
  // The Electron session is gone: page actions fall back to the automation Chrome's, which does not run.
  const fallback = await read();
  assert.ok(!JSON.stringify(fallback).includes(site.url('/app.html')), JSON.stringify(fallback).slice(0, 800));

  // A new session gets the next port; a program already holding it keeps it.
  squatter = net.createServer();
  await new Promise((resolve) => squatter.listen(9224, '127.0.0.1', resolve));
  const refused = await start();
  assert.equal(refused.error, `port 9224 is held by another process (pid ${process.pid}, ${path.basename(process.argv0)})`,
    JSON.stringify(refused));
  assert.equal(instances().length, 0, 'nothing was started');
  const next = await start();
  assert.equal(next.status, 'attached', JSON.stringify(next));
  assert.equal(next.port, 9225, 'the refused session left the registry');
  await end();
  await waitFor(() => instances().length === 0, 'the relaunched application to end', 15_000);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  for (const pid of instances()) try { process.kill(pid, 'SIGTERM'); } catch {}
  await waitFor(() => instances().length === 0, 'the stand-in to end', 15_000).catch(() => {});
  squatter?.close();
  await site.close();
  host.stdin.end();
  try { home.remove(); } catch {}  // a browser just stopped may still be writing its profile
});
