// Network capture through the real vexa and the reference SDK client: the
// records of a navigation between "cdp_network_start" and "cdp_network_stop",
// and a capture under the "har_" names that follows the session into a tab
// opened while it runs and records that tab's next page.
//   node web_network_capture_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-capture-');
const chromium = closedNetworkChromium(home);
const site = await fixtureSite({
  '/a.html': '<title>Alpha</title><p>a</p>',
  '/b.html': '<title>Beta</title><p>b</p>',
  '/c.html': '<title>Gamma</title><p>c</p>',
  '/d.html': '<title>Delta</title><p>d</p>',
});

// The records of one page: its request and its response, each once.
function assertPageRecords(stopped, url) {
  assert.equal(stopped.status, 'stopped', JSON.stringify(stopped));
  assert.equal(stopped.count, stopped.events.length);
  for (const record of stopped.events) {
    const keys = record.type === 'request' ? ['method', 'timestamp', 'type', 'url'] : ['status', 'timestamp', 'type', 'url'];
    assert.deepEqual(Object.keys(record).sort(), keys, JSON.stringify(record));
    assert.equal(typeof record.timestamp, 'number');
  }
  const requests = stopped.events.filter((r) => r.type === 'request' && r.url === url);
  const responses = stopped.events.filter((r) => r.type === 'response' && r.url === url);
  assert.equal(requests.length, 1, JSON.stringify(stopped.events));
  assert.equal(requests[0].method, 'GET');
  assert.equal(responses.length, 1, JSON.stringify(stopped.events));
  assert.equal(responses[0].status, 200);
}

let vexa = null;
let client = null;
await runTest('web network capture over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, chromium.env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-capture-test');
  const web = (args) => callJson(client, 'web', args);

  assert.deepEqual(await web({ action: 'cdp_network_stop' }), { status: 'stopped', events: [], count: 0 });
  const started = await web({ action: 'start', url: site.url('/a.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));

  assert.deepEqual(await web({ action: 'cdp_network_start' }), { status: 'capturing' });
  const moved = await web({ action: 'cdp_launch', url: site.url('/b.html') });
  assert.equal(moved.error, undefined, JSON.stringify(moved));
  assertPageRecords(await web({ action: 'cdp_network_stop' }), site.url('/b.html'));

  assert.deepEqual(await web({ action: 'har_start' }), { status: 'capturing' });
  // The new tab loads its page before the session is attached to it; what
  // the tab does once the session is there is recorded.
  const opened = await web({ action: 'cdp_new_tab', url: site.url('/c.html') });
  assert.equal(opened.status, 'switched', JSON.stringify(opened));
  const next = await web({ action: 'cdp_launch', url: site.url('/d.html') });
  assert.equal(next.target_id, opened.target, JSON.stringify(next));
  assertPageRecords(await web({ action: 'har_stop' }), site.url('/d.html'));
  assert.deepEqual(await web({ action: 'har_stop' }), { status: 'stopped', events: [], count: 0 });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end with vexa', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
