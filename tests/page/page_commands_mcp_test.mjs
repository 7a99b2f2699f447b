// Grid rows, in-page tabs, the agent's own code and the page's data as an
// agent reaches them through the real vexa and the reference SDK client;
// the page's own listeners record the clicks that reached them.
//   node page_commands_mcp_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-page-commands-');

const row = (n, name, team, checked) =>
  `<div role="row"><span role="gridcell"><input type="checkbox" id="pick-${n}"${checked ? ' checked' : ''}></span>` +
  `<span role="gridcell"><a href="#p${n}" id="person-${n}">${name}</a></span><span role="gridcell">${team}</span></div>`;
const grids = `<!doctype html><title>Grids</title>
<script>window.clicked = []; document.addEventListener('click', (e) => clicked.push(e.target.id || e.target.tagName), true);</script>
<table><thead><tr><th>Order</th><th>Customer</th><th>Action</th></tr></thead><tbody>
<tr><td>A-1</td><td>Ada</td><td><button id="open-a1">Open</button></td></tr>
<tr><td>A-2</td><td>Grace</td><td><button id="open-a2">Open</button></td></tr></tbody></table>
<div role="grid"><div role="row"><span role="columnheader">Pick</span><span role="columnheader">Name</span><span role="columnheader">Team</span></div>
<div role="rowgroup">${row(1, 'Alan', 'Blue')}${row(2, 'Barbara', 'Red', true)}${row(3, 'Claude', 'Blue')}${row(4, 'Dorothy', 'Red', true)}${row(5, 'Edsger', 'Green')}</div></div>
<div role="tab" id="t-partial">Shipping details</div><div role="tab" id="t-exact">SHIPPING</div>`;
const nextData = JSON.stringify({ page: '/item/[id]', query: {}, buildId: 'b7', props: { pageProps: { price: 12 } } });
const product = JSON.stringify({ '@type': 'Product', name: 'Tea' });
const framework = `<!doctype html><title>Item</title><p>Tea</p>
<script id="__NEXT_DATA__" type="application/json">${nextData}</script>
<script type="application/ld+json">${product}</script>`;
const site = await fixtureSite({ '/grids.html': grids, '/item.html': framework });

let vexa = null;
let client = null;
await runTest('page commands over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-commands-test');
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const clicks = async () => (await web({ action: 'evaluate', code: 'clicked.splice(0)' })).result;

  const started = await web({ action: 'start', url: site.url('/grids.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));

  // Rows by position across two grids, by a numeric match, by no match.
  const third = await web({ action: 'click_row', index: 3 });
  assert.equal(third.status, 'clicked', JSON.stringify(third));
  assert.equal(third.index, 3);
  assert.equal(third.target, 'a: Claude');
  assert.deepEqual(await clicks(), ['person-3']);
  const numeric = await web({ action: 'click_row', match: { Order: 1 } });
  assert.equal(numeric.error, 'click_row returned no data', JSON.stringify(numeric));
  const none = await web({ action: 'click_row', match: { Customer: 'Zed' } });
  assert.equal(none.status, 'not_found', JSON.stringify(none));
  assert.deepEqual(await clicks(), []);

  const ticked = await web({ action: 'select_rows', match: { Team: 'blue' } });
  assert.deepEqual([ticked.status, ticked.clicked, ticked.already], ['ok', 2, 0], JSON.stringify(ticked));
  assert.deepEqual(await clicks(), ['pick-1', 'pick-3']);
  const again = await web({ action: 'select_rows', match: { Team: 'blue' } });
  assert.deepEqual([again.status, again.clicked, again.already], ['ok', 0, 2], JSON.stringify(again));

  const tab = await web({ action: 'switch_tab', name: 'shipping' });
  assert.deepEqual([tab.status, tab.name], ['switched', 'SHIPPING'], JSON.stringify(tab));
  assert.deepEqual(await clicks(), ['t-exact']);

  // The page's own world, and the agent's world around one scanned element.
  assert.deepEqual(await web({ action: 'evaluate', code: '6 * 7' }), { status: 'ok', result: 42 });
  assert.deepEqual(await web({ action: 'evaluate', code: 'typeof window.__vexaCDP' }), { status: 'ok', result: 'undefined' });
  const open = started.tools.find((tool) => tool.vexa_id && tool.label === 'Open');
  assert.ok(open, JSON.stringify(started.tools));
  const byId = await web({ action: 'run_js', vexa_id: open.vexa_id, code: 'el.id' });
  assert.equal(byId.status, 'ok', JSON.stringify(byId));
  assert.match(byId.result, /^open-a[12]$/);
  const byName = await web({ action: 'run_js', tool_name: open.name, code: 'el.click();' });
  assert.deepEqual([byName.status, byName.via], ['clicked', 'simulateClick'], JSON.stringify(byName));
  assert.equal((await clicks()).filter((id) => id === byId.result).length, 1, 'one click, synthetic only');
  const unknown = await web({ action: 'run_js', vexa_id: 4242, code: 'el.id' });
  assert.equal(unknown.error, 'element 4242 not registered; rescan', JSON.stringify(unknown));

  // The page's data.
  const plain = await web({ action: 'state' });
  assert.match(plain.hint ?? '', /^No framework state found on this page\./, JSON.stringify(plain));
  const item = await web({ action: 'start', url: site.url('/item.html') });
  assert.equal(item.error, undefined, JSON.stringify(item));
  const state = await web({ action: 'state' });
  assert.deepEqual(state, {
    next_data: { page: '/item/[id]', build_id: 'b7', page_props: { price: 12 } },
    jsonld: [{ '@type': 'Product', name: 'Tea' }],
    readers: ['next_data', 'jsonld'],
  });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  // Its helper processes may still be writing the profile for a moment.
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
