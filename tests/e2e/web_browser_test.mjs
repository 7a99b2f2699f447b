// The automation Chromium through the real vexa and the reference SDK client,
// in a fresh HOME: a web start on a loopback page, "cdp_launch" with and
// without a url and after the browser died, an attachment download, the
// human gate's walk, and a restart of vexa over the same HOME.
//   node web_browser_test.mjs <vexa>
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium as automationChromiumOf } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-');
const supportDir = path.join(home.home, '.local/share/Vexa');

const pages = {
  '/one': ['text/html', {}, '<title>Page One</title><h1>one</h1>'],
  '/two': ['text/html', {}, '<title>Page Two</title><h1>two</h1>'],
  '/report.csv': ['text/csv', { 'Content-Disposition': 'attachment; filename="report.csv"' }, 'a,b\n1,2\n'],
};
const site = createServer((request, response) => {
  const page = pages[request.url];
  if (!page) {
    response.writeHead(404).end('missing');
    return;
  }
  const [type, headers, body] = page;
  response.writeHead(200, { 'Content-Type': type, ...headers }).end(body);
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
const url = (p) => `http://127.0.0.1:${site.address().port}${p}`;

const automationChromium = () => automationChromiumOf(home);

let vexa = null;
let client = null;
const web = (args) => callJson(client, 'web', args);
async function start() {
  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-browser-test');
}
async function stop() {
  await client?.close().catch(() => {});
  await vexa?.stop();
}

await runTest('web browser', async () => {
  await start();

  const started = await web({ action: 'start', url: url('/one') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  assert.equal(started.url, url('/one'));
  assert.equal(started.title, 'Page One');
  const folders = readdirSync(path.join(supportDir, 'downloads'));
  assert.equal(folders.length, 1, JSON.stringify(folders));
  assert.match(folders[0], /^[0-9A-F]{8}$/i);
  const browser = automationChromium();
  assert.ok(browser, 'the automation Chromium runs');

  const moved = await web({ action: 'cdp_launch', url: url('/two') });
  assert.equal(moved.status, 'navigated', JSON.stringify(moved));
  assert.equal(moved.transport, 'cdp');
  assert.equal(moved.title, 'Page Two');
  assert.deepEqual(await web({ action: 'cdp_launch' }), { status: 'already_running', port: 0 });

  // An attachment lands in the folder set for downloads.
  const set = await web({ action: 'downloads', subaction: 'set_dir', dir: '~/Fetched' });
  assert.deepEqual(set, { ok: true, dir: path.join(home.home, 'Fetched') });
  await web({ action: 'cdp_launch', url: url('/report.csv') });
  const fetched = path.join(home.home, 'Fetched');
  await waitFor(() => readdirSync(fetched).some((f) => !f.endsWith('.crdownload') &&
    readFileSync(path.join(fetched, f), 'utf8') === 'a,b\n1,2\n'), 'the download', 20_000);

  // A browser that died under the session is started again.
  process.kill(browser, 'SIGKILL');
  await waitFor(() => automationChromium() === null, 'the browser to end', 10_000);
  const relaunched = await web({ action: 'cdp_launch' });
  assert.equal(relaunched.status, 'launched', JSON.stringify(relaunched));
  assert.equal(relaunched.port, 0);

  // The human gate's walk.
  assert.deepEqual(await web({ action: 'gate_status' }), { awaiting: false });
  const asked = await web({ action: 'await_human', reason: 'captcha', prompt: 'Solve the puzzle', url: url('/one') });
  assert.equal(asked.status, 'awaiting_human', JSON.stringify(asked));
  assert.match(asked.prompt_id, /^awh-[0-9a-f]{12}$/);
  const waiting = await web({ action: 'gate_status' });
  assert.equal(waiting.awaiting, true);
  assert.equal(waiting.prompt_id, asked.prompt_id);
  assert.deepEqual(await web({ action: 'resume', prompt_id: 'awh-000000000000' }),
    { error: `prompt_id mismatch (got awh-000000000000, current ${asked.prompt_id})` });
  const resumed = await web({ action: 'resume', prompt_id: asked.prompt_id });
  assert.equal(resumed.status, 'resumed', JSON.stringify(resumed));
  assert.deepEqual(await web({ action: 'resume' }), { status: 'not_awaiting', note: 'HumanGate was already clear' });

  // A restart: the pipe ends the browser with vexa; the next web start opens
  // a new one on the same profile, with the tabs vexa owned reopened.
  await stop();
  await waitFor(() => automationChromium() === null, 'the browser to end with vexa', 15_000);
  await sleep(500);
  await start();
  const again = await web({ action: 'start', url: url('/two') });
  assert.equal(again.error, undefined, JSON.stringify(again));
  assert.equal(again.url, url('/two'));
  assert.equal(again.title, 'Page Two');
  assert.ok(automationChromium(), 'a new automation Chromium runs');
  assert.ok(existsSync(path.join(supportDir, 'tabs.db')));
}, async () => {
  await stop();
  // The browser ends with vexa, and writes its profile until it has.
  await waitFor(() => automationChromium() === null, 'the browser to end', 15_000).catch(() => {});
  site.close();
  home.remove();
});
