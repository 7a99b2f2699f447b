// Found page tools that change their page, run through the real vexa, its own
// headless Chromium and the reference SDK client: a filled field that brings
// a second one a moment later, a button that retitles the page and loads a
// list that the fixture server holds back until the test lets it go, and a
// list button that fills a basket. "execute" and "web action" answer the page
// as it stands once it settled, and the tool search offers the page's new
// tools and not the ones gone.
//   node page_refresh_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-page-refresh-');

const shop = `<!doctype html><title>Catalogue</title>
<main>
  <label>Coupon code <input id="coupon" name="coupon"></label>
  <div id="extra"></div>
  <button id="load" type="button">Load products</button>
  <ul id="list"></ul>
  <div id="basket"></div>
</main>
<script>
  document.getElementById('coupon').addEventListener('input', () => setTimeout(() => {
    if (!document.getElementById('gift'))
      document.getElementById('extra').innerHTML = '<label>Gift message <input id="gift" name="gift"></label>';
  }, 300));
  document.getElementById('load').addEventListener('click', async () => {
    history.pushState({}, '', '/shop.html?view=list');
    document.title = 'Catalogue: products';
    document.getElementById('load').remove();
    const names = await (await fetch('/products')).json();
    document.getElementById('list').innerHTML =
      names.map((n) => '<li><button type="button" onclick="basket(this)">Add ' + n + '</button></li>').join('');
  });
  function basket(button) {
    document.title = 'Catalogue: 1 in basket';
    document.getElementById('basket').innerHTML = '<button type="button">Go to checkout</button>';
  }
</script>`;

// The product list answers only once the test lets it go.
let releaseProducts;
const productsReleased = new Promise((resolve) => { releaseProducts = resolve; });
const site = await fixtureSite({
  '/shop.html': shop,
  '/products': async (request, response) => {
    await productsReleased;
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify(['Walking boots', 'Rain jacket', 'Trail map']));
  },
});

let vexa = null;
let client = null;
await runTest('page refresh after found tools', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-refresh-test');
  const web = (args) => callJson(client, 'web', args);
  const search = async (query) => (await callJson(client, 'search_available_tools', { query, top_k: 20 }))
    .results?.map((r) => r.tool) ?? [];

  const started = await web({ action: 'start', url: site.url('/shop.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const tools = Object.fromEntries(started.tools.map((tool) => [tool.label, tool.name]));
  const coupon = Object.entries(tools).find(([label]) => /coupon/i.test(label))?.[1];
  const load = tools['Load products'];
  assert.ok(coupon?.startsWith('fill_') && load?.startsWith('click_'), JSON.stringify(tools));
  const count = started.tools.length;

  // Each answer carries the page as it settled after the tool.
  const refreshed = (result, expected) => {
    const seen = JSON.stringify(result);
    assert.equal(result.error, undefined, seen);
    assert.deepEqual({ url: result.url, title: result.title, tool_count: result.tool_count }, expected, seen);
    assert.ok(['idle', 'timeout'].includes(result.idle_wait?.reason), seen);
    assert.ok(Number.isInteger(result.idle_wait.elapsed_ms) && Number.isInteger(result.idle_wait.inflight), seen);
  };

  // A fill whose second field comes 300 ms later: the refresh waits for it.
  const filled = await callJson(client, 'execute', { tool: coupon, value: 'SPRING' });
  refreshed(filled, { url: site.url('/shop.html'), title: 'Catalogue', tool_count: count + 1 });
  const gift = (await search('gift message')).find((name) => name.startsWith('fill_') && /gift/.test(name));
  assert.ok(gift, 'the revealed field is a tool');

  // A click that retitles the page, removes its button and asks for the list.
  const clicked = await callJson(client, 'execute', { tool: load });
  refreshed(clicked, { url: site.url('/shop.html?view=list'), title: 'Catalogue: products', tool_count: count });

  // The list arrives after the answer: the next search rescans the changed page.
  releaseProducts();
  await waitFor(async () => (await web({ action: 'evaluate', code: "document.querySelectorAll('#list button').length" }))
    .result === 3, 'the product list', 15_000);
  const offered = await search('walking boots');
  const boots = offered.find((name) => /walking_boots/.test(name));
  assert.ok(boots?.startsWith('click_'), JSON.stringify(offered));
  assert.ok(!(await search('load products')).includes(load), 'the removed button is no tool');

  // The same refresh through the web tool's action.
  const added = await web({ action: 'action', tool_name: boots });
  refreshed(added, { url: site.url('/shop.html?view=list'), title: 'Catalogue: 1 in basket', tool_count: count + 4 });
  assert.ok((await search('go to checkout')).some((name) => /checkout/.test(name)));
}, async () => {
  releaseProducts();
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
