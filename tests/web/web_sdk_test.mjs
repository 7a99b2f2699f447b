// The "web" tool of the real vexa in a private HOME, driven by the reference
// SDK client: first the rows that answer before any browser runs, then web
// sessions on Vexa's own headless Chromium over a loopback fixture site.
//   node web_sdk_test.mjs <vexa>
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite, refusedPort } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-');
const noSession = (action) => ({
  error: `web ${action} has no active web session.`,
  fix: 'Call `web { action: "start", browser: "chrome" | "safari", intent: "..." }` first. Optional: `target_id` to pin a saved tab, `url` to navigate on start.',
  reason: 'no_web_session',
});

let server = null;
let site = null;
await runTest('web tool over MCP', async () => {
  site = await fixtureSite({
    '/a.html': '<title>Alpha</title><p>alpha</p>',
    '/b.html': '<title>Basket</title><p>basket</p>',
  });
  server = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-web-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  assert.deepEqual(await web({ action: 'tabs' }), { tabs: [], count: 0, browser: 'all' });
  assert.deepEqual(await web({ action: 'tabs', url: '', browser: 'Chrome' }),
    { tabs: [], count: 0, browser: 'chrome', filtered_from: 0 });
  assert.deepEqual(await web({ action: 'gate_status' }), { awaiting: false });
  assert.deepEqual(await web({ action: 'search' }), { error: "missing 'query' for search" });
  assert.deepEqual(await web({ action: 'find_tool', query: 'open the door' }), { error: 'no tools available to search' });
  assert.deepEqual(await web({ action: 'start' }),
    { error: 'web start: pass `target_id` (call `web { action: "tabs" }` to pick one) or `url` to open/pin a tab.' });
  assert.deepEqual(await web({ action: 'start', browser: 'safari', url: 'https://mail.example/' }),
    { error: 'Safari is not available on Linux — use browser "chrome"' });
  assert.deepEqual(await web({ action: 'scan', browser: 'safari' }), noSession('scan'));

  const alpha = site.url('/a.html');
  // Until the automation Chromium's launch is in the build, its row says so
  // and nothing below can run.
  const started = await web({ action: 'start', url: alpha });
  if (started.error === "web start: the automation Chrome's launch is not built yet") {
    await client.close();
    return;
  }
  // The page summary's own "status" replaces "started", as every key of the scan does.
  assert.equal(started.status, 'scanned', JSON.stringify(started));
  assert.equal(started.browser, 'chrome');
  assert.equal(started.url, alpha);
  assert.equal(started.title, 'Alpha');
  assert.equal((await web({ action: 'cdp_launch' })).status, 'already_running');

  const listed = await web({ action: 'tabs', url: 'A.HTML' });
  assert.equal(listed.count, 1, JSON.stringify(listed));
  assert.equal(listed.tabs[0].url, alpha);
  assert.equal(listed.tabs[0].authorized, true);
  assert.match(listed.tabs[0].target_id, /^[0-9A-F]{32}$/);
  assert.ok(listed.filtered_from >= 1);

  const closed = `http://127.0.0.1:${await refusedPort()}/`;
  const refused = await web({ action: 'start', url: closed, new_tab: true });
  assert.ok(!refused.error, JSON.stringify(refused));
  assert.equal(refused.gate_detected, true);
  assert.equal(typeof refused.gate, 'object');

  const awaiting = await web({ action: 'await_human', reason: 'captcha', prompt: 'Solve it' });
  assert.equal(awaiting.status, 'awaiting_human', JSON.stringify(awaiting));
  assert.equal((await web({ action: 'gate_status' })).prompt_id, awaiting.prompt_id);
  assert.equal((await web({ action: 'resume', prompt_id: awaiting.prompt_id })).status, 'resumed');
  assert.deepEqual(await web({ action: 'dialog', decision: 'OK' }), { ok: false, reason: 'no_dialog' });

  const downloads = path.join(home.home, 'Downloads', 'from web');
  const set = await web({ action: 'downloads', subaction: 'set_dir', dir: downloads });
  assert.ok(!set.error, JSON.stringify(set));
  assert.ok(existsSync(downloads), 'set_dir makes the folder');
  assert.deepEqual(await web({ action: 'downloads', subaction: 'LIST' }),
    { error: "downloads: unknown subaction 'LIST'. Supported: list, set_dir." });

  // A note at the end of a session on the site comes back at its next start.
  assert.equal((await web({ action: 'start', url: site.url('/b.html'), new_tab: true })).title, 'Basket');
  const ended = await web({ action: 'end', note: 'The basket is one click away.' });
  assert.ok(!ended.error, JSON.stringify(ended));
  const again = await web({ action: 'start', url: alpha, new_tab: true });
  assert.match(JSON.stringify(again.notes), /The basket is one click away/, JSON.stringify(again));
  // Session start: blank hints are skipped, a hint without a scheme gets
  // "https://", and a hint with a scheme opens its page.
  const session = async (apps) => {
    const result = await callJson(client, 'session', { action: 'start', apps });
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const fresh = await session(['  ', `chrome:localhost:${site.port}/b.html`]);
  assert.equal(fresh.gate.requested_url, `https://localhost:${site.port}/b.html`, JSON.stringify(fresh));
  assert.equal(fresh.resolved_from, `chrome:localhost:${site.port}/b.html`);
  const open = await session(['', `\tchrome:${site.url('/b.html')}`]);
  assert.ok(!open.error, JSON.stringify(open));
  assert.equal(open.title, 'Basket', JSON.stringify(open));
  assert.equal(open.url, site.url('/b.html'));
  assert.equal(open.resolved_from, `chrome:${site.url('/b.html')}`);
  await client.close();
}, async () => {
  await server?.stop();
  await site?.close();
  // The browser may still be writing its profile for a moment after vexa ends.
  home.remove();
});
