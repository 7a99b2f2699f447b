// The automation Chromium's tabs through the real vexa and the reference SDK
// client: a second web start pins the tab already showing its page; the tab
// actions list, open, switch, close and adopt tabs; "cdp_close" lets the tab
// go and leaves the browser running; a start's new_tab opens a tab as true or
// 1 only; and quitting vexa stops the browser.
//   node web_tabs_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-tabs-');
const chromium = closedNetworkChromium(home);
const site = await fixtureSite({ '/a.html': '<title>Alpha</title><p>a</p>', '/b.html': '<title>Beta</title><p>b</p>' });

let vexa = null;
let client = null;
await runTest('web tabs over MCP', async () => {
  const vexaLog = privateLog(home);
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, chromium.env, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-tabs-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const pageIds = async () => (await web({ action: 'cdp_targets' })).targets.map((t) => t.id);

  const first = await web({ action: 'start', url: site.url('/a.html') });
  assert.equal(first.error, undefined, JSON.stringify(first));
  assert.equal(first.title, 'Alpha');
  const alpha = (await web({ action: 'tabs' })).tabs.find((t) => t.url === site.url('/a.html'))?.target_id;
  assert.ok(alpha, 'the tab listing names the page\'s tab');
  const before = await pageIds();

  // The page is open already: the second start pins its tab instead of opening one.
  const again = await web({ action: 'start', url: site.url('/a.html') });
  assert.equal(again.error, undefined, JSON.stringify(again));
  assert.equal(again.url, site.url('/a.html'));
  assert.deepEqual(await pageIds(), before);

  const opened = await web({ action: 'cdp_new_tab', url: site.url('/b.html') });
  assert.equal(opened.status, 'switched', JSON.stringify(opened));
  const beta = opened.target;
  const listed = await web({ action: 'cdp_targets' });
  assert.equal(listed.count, before.length + 1);
  assert.ok(listed.targets.some((t) => t.id === beta));

  assert.deepEqual(await web({ action: 'cdp_switch', target_id: alpha }),
    { status: 'switched', target: alpha, url: site.url('/a.html'), title: 'Alpha' });
  assert.deepEqual(await web({ action: 'cdp_switch' }), { error: "cdp_switch requires 'target_id'" });

  // A pin by id of another tab, and back.
  const pinned = await web({ action: 'start', target_id: beta });
  assert.equal(pinned.error, undefined, JSON.stringify(pinned));
  assert.equal(pinned.title, 'Beta');

  // Asked while the session still has its tab: closing that tab ends the
  // session's connection a moment later, and then every close answers
  // "CDP not connected" instead.
  assert.deepEqual(await web({ action: 'close_tab', url: 'nowhere' }), { error: "no tab matched url_pattern 'nowhere'" });
  assert.deepEqual(await web({ action: 'close_tab', url_pattern: '/B.HTML' }), { status: 'closed', target_id: beta });

  const adopted = await web({ action: 'cdp_adopt', url: '/A.html' });
  assert.deepEqual(adopted, { status: 'adopted', target: alpha, url: site.url('/a.html'), title: 'Alpha', port: 0 });
  const unmatched = await web({ action: 'cdp_adopt', url_pattern: 'nowhere' });
  assert.equal(unmatched.error, "No page target matching 'nowhere' on port 0", JSON.stringify(unmatched));
  assert.ok(unmatched.targets.some((t) => t.id === alpha && t.url === site.url('/a.html')));
  assert.deepEqual(await web({ action: 'cdp_adopt' }),
    { error: "cdp_adopt requires 'url_pattern' (substring match on an existing tab's URL)" });

  const browser = automationChromium(home);
  assert.deepEqual(await web({ action: 'cdp_close' }), { status: 'disconnected', chrome_left_running: true });
  assert.equal(automationChromium(home), browser, 'the browser is left running');
  const reattached = await web({ action: 'start', url: site.url('/a.html') });
  assert.equal(reattached.error, undefined, JSON.stringify(reattached));
  assert.equal(reattached.title, 'Alpha');
  assert.equal(automationChromium(home), browser, 'and the next start reattaches to it');

  // new_tab is true or false, or 1 or 0; the text "true" counts as absent.
  for (const [newTab, opens] of [[1, true], [0, false], [true, true], [false, false], ['true', false]]) {
    const open = await pageIds();
    const url = site.url(`/a.html?new_tab=${encodeURIComponent(JSON.stringify(newTab))}`);
    const started = await web({ action: 'start', url, new_tab: newTab });
    assert.equal(started.error, undefined, JSON.stringify(started));
    assert.equal(started.url, url);
    assert.equal((await pageIds()).length, open.length + (opens ? 1 : 0), `new_tab: ${JSON.stringify(newTab)}`);
  }

  await client.close();
  client = null;
  await vexa.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end with vexa', 15_000);
  assert.match(log(), /\[cdp-bridge\] CDP sidecar fully shut down \(process terminated\)/);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  // The browser ends with vexa, and writes its profile until it has.
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
