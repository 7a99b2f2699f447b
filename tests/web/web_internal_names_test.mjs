// The dispatcher's internal web names of the real vexa in a private HOME,
// called by name through the reference SDK client: first with no browser
// running, then on Vexa's own headless Chromium over a loopback fixture site.
//   node web_internal_names_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-internal-');
const safariText = 'Safari is not available on Linux — use browser "chrome"';
const userChromeText =
  "The user's own Chrome cannot be scripted on Linux — use the automation Chrome: web { action: \"start\", browser: \"chrome\" }";
const noFields = "missing or invalid 'fields' — expected object, or pass 'selector' + 'value'";

let server = null;
let site = null;
await runTest('internal web names over MCP', async () => {
  site = await fixtureSite({
    '/a.html': '<title>Alpha</title><main><p>alpha page text</p></main>',
    '/b.html': '<title>Basket</title><p>Your basket holds three apples.</p>',
  });
  server = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-web-internal-test');
  // An error with more than its text arrives as the whole object's JSON.
  const call = async (name, args) => {
    const result = await callJson(client, name, args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  // No browser yet.
  const ready = { status: 'ready', note: 'Use `web { action: "start", browser: "chrome" }` instead.' };
  assert.deepEqual(await call('inject_webmcp', {}), ready);
  assert.deepEqual(await call('inject_webmcp', { tool_name: 'x', url: 7 }), ready);
  assert.deepEqual(await call('web_action', { tool_name: 3 }), { error: "missing 'tool_name'" });
  assert.deepEqual(await call('web_action', { tool_name: 'click_buy' }),
    { error: 'Tool not found: click_buy. Open the Vexa side panel in Chrome.' });
  assert.deepEqual(await call('web_scan', {}), { error: 'No browser session active' });
  assert.deepEqual(await call('web_navigate', { url: site.url('/a.html') }), { error: "missing 'path'" });
  assert.equal((await call('dry_run', { active: true })).status, 'dry_run_started');
  assert.deepEqual(await call('web_navigate', { path: site.url('/a.html'), browser: 'edge' }), { error: userChromeText },
    "the user's own Chrome is not reported as navigated");
  assert.deepEqual(await call('web_content', { browser: 'Chrome', goal: 'apples' }), {
    error: 'web content browser=chrome requested but CDP not connected. Call `web { action: "start", browser: "chrome" }` first.',
  });
  assert.deepEqual(await call('web_content', { browser: 'safari', search_phrase: 'apples' }),
    { error: `web content (safari): ${safariText}`, source: 'safari' });
  assert.deepEqual(await call('web_execute_js', { script: '1' }), { error: "missing 'js'" });
  assert.deepEqual(await call('web_execute_js', { js: 'document.title', browser: 'SAFARI' }), { error: safariText });
  // Chrome means Vexa's own Chromium, which has not started yet.
  assert.deepEqual(await call('web_execute_js', { js: 'document.title', browser: 'chrome' }),
    { error: 'No browser session active. Call `web { action: "start", browser: "chrome" }` first.' });
  assert.deepEqual(await call('fill_form', { selector: '', value: 'x' }), { error: noFields });
  assert.deepEqual(await call('fill_form', { fields: '["q", "x"]' }), { error: noFields });
  assert.deepEqual(await call('fill_form', { fields: '{"q": "x"}', browser: 'safari' }),
    { error: `fill_form JS failed: ${safariText}` });
  assert.deepEqual(await call('run_shortcut', { input: 'x' }), { error: "missing 'name'" });
  assert.deepEqual(await call('create_shortcut', { steps: [] }), { error: "missing 'name'" });
  assert.deepEqual(await call('create_shortcut', { name: 'Mine', steps: [{}, 'open'] }), { error: "missing 'steps' array" });

  // Vexa's own Chromium on the fixture site.
  const alpha = site.url('/a.html');
  const basket = site.url('/b.html');
  const started = await call('web', { action: 'start', url: alpha });
  assert.equal(started.title, 'Alpha', JSON.stringify(started));

  const scanned = await call('web_scan', {});
  assert.equal(scanned.url, alpha, JSON.stringify(scanned));
  assert.equal(scanned.title, 'Alpha');
  assert.equal((await call('web_scan', { target: 'no such app' })).url, alpha,
    'a target that names no bridge falls back to the current one');

  const navigated = await call('web_navigate', { path: basket });
  assert.ok(!navigated.error, JSON.stringify(navigated));
  // Only the navigation that happened is a step of the flow.
  const flow = await call('dry_run', { active: false });
  assert.deepEqual(flow.script.filter((step) => step.action === 'navigate').map(({ path, page_url }) => ({ path, page_url })),
    [{ path: basket, page_url: basket }], JSON.stringify(flow));
  const content = await call('web_content', { browser: 'chrome', goal: 'ignored on chrome' });
  assert.equal(content.status, 'read', JSON.stringify(content));
  assert.equal(content.title, 'Basket');
  assert.match(content.text, /three apples/);
  assert.equal((await call('web_content', {})).title, 'Basket', 'auto picks the running Chrome');

  // Safari through the web tool and through the internal names that hand on to it.
  assert.deepEqual(await call('web', { action: 'scan', browser: 'safari', element: 'button', purpose: 'buy' }),
    { error: safariText });
  for (const action of ['content', 'inject', 'navigate', 'wait_for', 'action', 'no_such_action'])
    assert.deepEqual(await call('web', { action, browser: 'safari', path: alpha, selector: 'p', tool_name: 'click_x' }),
      { error: safariText }, action);
  assert.deepEqual(await call('web_navigate', { path: alpha, browser: 'Safari' }), { error: safariText });
  await client.close();
}, async () => {
  await server?.stop();
  await site?.close();
  home.remove();
});
