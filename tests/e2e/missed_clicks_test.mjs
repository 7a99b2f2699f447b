// Clicks that could miss, as the real vexa answers them on pages built the
// common ways, served by a server that counts what it is asked: a link that
// wraps onto two lines and a checkbox's label, each clicked where it shows; a
// button under a clear layer on a page that polls, never said to be clicked
// unless its handler ran, and never run twice; a disabled button, never run
// and always named disabled; typing that a dialog cut short, answered with
// what went in; and a confirm that the tab a popup left behind opens, named,
// answered in its own tab, its answer seen by its page.
//   node missed_clicks_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callAnswer, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite, startWithTool } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-missed-clicks-');

const style = '<meta charset="utf-8"><style>body { margin: 0; font: 24px "DejaVu Sans", sans-serif; } '
  + 'button { margin: 16px 8px; font: inherit; padding: 8px 16px; }</style>';
const pages = {
  terms: `<!doctype html>${style}<title>Terms</title>
<p style="width: 260px; margin: 16px 8px; font: 24px/60px 'DejaVu Sans', sans-serif">Please read <a id="t" href="/child.html">the terms of service</a> first.</p>
<p style="margin: 16px 8px"><input type="checkbox" id="terms" onchange="window.__changes += 1"> <label for="terms">Accept terms</label></p>
<script>window.__changes = 0;</script>`,
  inbox: `<!doctype html>${style}<title>Inbox</title>
<button id="send" onclick="window.__sent += 1">Send message</button>
<div id="layer" style="position: fixed; left: 0; top: 0; width: 100%; height: 100%"></div>
<script>window.__sent = 0; setInterval(() => fetch('/poll'), 100);</script>`,
  archive: `<!doctype html>${style}<title>Chats</title>
<button id="archive" disabled onclick="window.__archived += 1">Archive chat</button>
<script>window.__archived = 0;</script>`,
  draft: `<!doctype html>${style}<title>Draft</title>
<input id="draft" aria-label="Draft" oninput="if (!window.asked) { window.asked = 1; confirm('Save draft?') }">`,
  report: `<!doctype html>${style}<title>Issues</title><p style="margin: 16px 8px">Found a problem with the shop?</p>
<button id="report" onclick="window.open('/child.html'); setTimeout(() => { window.__answer = confirm('Opened?'); }, 50)">Report issue</button>`,
};

// Every request the browser makes, by method and path.
const asked = new Map();
const count = (key) => asked.get(key) ?? 0;
const routes = {};
for (const [name, body] of Object.entries(pages)) routes[`/${name}.html`] = body;
routes['/child.html'] = '<!doctype html><title>Child</title><p>A child page.</p>';
routes['/poll'] = '{}';
const site = await fixtureSite(Object.fromEntries(Object.entries(routes).map(([path, body]) => [path,
  (request, response) => {
    const key = `${request.method} ${new URL(request.url, 'http://127.0.0.1').pathname}`;
    asked.set(key, count(key) + 1);
    response.writeHead(200, { 'content-type': path === '/poll' ? 'application/json' : 'text/html; charset=utf-8' });
    response.end(body);
  }])));

let vexa = null;
let client = null;
const web = (args) => callAnswer(client, 'web', args);
const read = async (code) => (await web({ action: 'evaluate', code })).result;

// The page loaded afresh, and the scanned tool whose label is given.
const open = (page, label) => startWithTool(web, site.url(page), label);
// Where a click at a point reaches the element: the middle of its first line box.
async function firstLine(selector) {
  return read(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getClientRects()[0]; `
    + 'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()');
}
// Every road an agent takes to one control, each on the page as it was just
// loaded: the arguments of each web call, from its scanned tool and, for a
// click at a point, the point. The screen is searched for the words it shows
// on one line.
function roadsTo(selector, caption, { point = false, shown = caption } = {}) {
  const roads = [
    ['a scanned tool', (tool) => ({ action: 'action', tool_name: tool.name })],
    ['a selector', () => ({ action: 'click_by_selector', selector })],
    ['a caption', () => ({ action: 'click_by_text', text: caption })],
    ['an accessibility node', (tool) => ({ action: 'click', ax_node_id: tool.ax_node_id })],
    ['the screen', () => ({ action: 'vision_click', search_phrase: shown })],
  ];
  if (point) roads.push(['a point', (tool, [x, y]) => ({ action: 'click_at', x, y })]);
  return roads;
}
// Each road to the control on a freshly loaded page: check(road, answer).
async function eachRoad(page, label, { selector, pointAt = selector, roads }, check) {
  for (const [road, make] of roads) {
    const tool = await open(page, label);
    const point = road === 'a point' ? await firstLine(pointAt) : null;
    await check(road, await web(make(tool, point)));
  }
}

await runTest('clicks that could miss', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-missed-clicks-test');

  // A link that wraps onto two lines: every road loads its address, once.
  let loads = count('GET /child.html');
  await eachRoad('/terms.html', 'the terms of service', { selector: '#t', roads: roadsTo('#t', 'the terms of service',
    { point: true, shown: 'terms of service' }) }, async (road, result) => {
    assert.equal(result.isError, undefined, `${road}: ${JSON.stringify(result)}`);
    await waitFor(async () => (await read('location.pathname')) === '/child.html', `${road} to load the link`, 10_000);
    loads += 1;
    assert.equal(count('GET /child.html'), loads, `${road} asked for the link once: ${JSON.stringify(result)}`);
  });

  // A checkbox's label: ticked once by every road, the label's text included.
  await eachRoad('/terms.html', 'Accept terms', { selector: '#terms', pointAt: 'label', roads: roadsTo('#terms',
    'Accept terms', { point: true }) }, async (road, result) => {
    // A checkbox's scanned tool toggles it through the page agent.
    assert.equal(result.status, road === 'a scanned tool' ? 'toggled' : 'clicked', `${road}: ${JSON.stringify(result)}`);
    assert.deepEqual(await read('[document.getElementById("terms").checked, window.__changes]'), [true, 1],
      `${road} ticks the box once: ${JSON.stringify(result)}`);
  });

  // A button under a clear layer on a page that polls: an answer says
  // "clicked" only when the handler ran, and it never runs twice.
  await eachRoad('/inbox.html', 'Send message', { selector: '#send', roads: roadsTo('#send', 'Send message') },
    async (road, result) => {
      const sent = await read('window.__sent');
      assert.ok(sent <= 1, `${road} ran the handler ${sent} times: ${JSON.stringify(result)}`);
      assert.equal(result.status === 'clicked', sent === 1, `${road}: ${JSON.stringify(result)}`);
      if (sent === 0) {
        assert.equal(result.status, 'not_clicked', `${road}: ${JSON.stringify(result)}`);
        assert.match(result.taken_by, /^div#layer/, road);
      }
      assert.equal(result.observed?.requests, undefined, `${road}: the polls are the page's own`);
    });
  assert.ok(count('GET /poll') > 10, 'the page polled throughout');

  // A disabled button: its handler never runs, and every road says why.
  await eachRoad('/archive.html', 'Archive chat', { selector: '#archive', roads: roadsTo('#archive', 'Archive chat') },
    async (road, result) => {
      assert.equal(result.status, 'disabled', `${road}: ${JSON.stringify(result)}`);
      assert.match(result.error, /^button "Archive chat" is disabled/, road);
      assert.equal(await read('window.__archived'), 0, road);
    });

  // Typing that a dialog cut short: the answer counts what is in the field.
  const typings = [
    ['type_keys', () => ({ action: 'type_keys', selector: '#draft', text: 'hello' })],
    ['fill by selector', () => ({ action: 'fill', selector: '#draft', value: 'hello' })],
    ['a scanned fill tool', (tool) => ({ action: 'action', tool_name: tool.name, value: 'hello' })],
    ['fill by accessibility node', (tool) => ({ action: 'fill', ax_node_id: tool.ax_node_id, value: 'hello' })],
  ];
  for (const [road, make] of typings) {
    const tool = await open('/draft.html', 'Draft');
    const result = await web(make(tool));
    assert.equal(result.pending_dialog?.message, 'Save draft?', `${road}: ${JSON.stringify(result)}`);
    assert.match(result.status, /^partly_(typed|filled)$/, `${road}: ${JSON.stringify(result)}`);
    assert.equal((await web({ action: 'dialog', decision: 'accept' })).ok, true, road);
    const value = await read('document.getElementById("draft").value');
    assert.equal(result.length, [...value].length, `${road}: ${JSON.stringify(result)} with "${value}" in the field`);
    assert.equal(value + result.not_typed, 'hello', road);
  }

  // A confirm in the tab a popup left behind: named, answered there, and its
  // page's handler sees the answer.
  let decision = false;
  await eachRoad('/report.html', 'Report issue', { selector: '#report', roads: roadsTo('#report', 'Report issue') },
    async (road, result) => {
      assert.ok(result.new_tab_adopted, `${road}: ${JSON.stringify(result)}`);
      let named = result;
      // A throttled opener may ask after the click answered: the next call names it at once.
      for (let i = 0; i < 20 && !named.pending_dialog; i++) {
        await sleep(250);
        named = await web({ action: 'evaluate', code: 'location.pathname' });
      }
      assert.equal(named.pending_dialog?.message, 'Opened?', `${road}: ${JSON.stringify(named)}`);
      const opener = named.pending_dialog.target_id;
      assert.ok(opener && opener !== result.new_tab_adopted.target_id, `${road}: ${JSON.stringify(named)}`);
      decision = !decision;
      const answered = await web({ action: 'dialog', decision: decision ? 'accept' : 'dismiss' });
      assert.equal(answered.ok, true, `${road}: ${JSON.stringify(answered)}`);
      const popup = result.new_tab_adopted.target_id;
      assert.equal((await web({ action: 'cdp_switch', target_id: opener })).error, undefined, road);
      assert.equal(await read('window.__answer'), decision, `${road}: the opener's handler saw the answer`);
      await web({ action: 'close_tab', target_id: popup });
    });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await site.close();
  home.remove();
});
