// Scanned tools and the clicks no scan numbered, as an agent reaches them
// through the real vexa and the reference SDK client: on our fixtures, whose
// listeners record what reached them, and on Node.js's own API documentation
// (installed with nodejs), served from loopback.
//   node page_clicks_mcp_test.mjs <vexa> <fixture folder>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, fixtures] = process.argv.slice(2);
const docs = '/usr/share/doc/nodejs/api';
const home = privateHome('vexa-page-clicks-');

const file = (folder, name) => (request, response) => {
  let body;
  try {
    body = readFileSync(path.join(folder, name));
  } catch {
    response.writeHead(404);
    return response.end();
  }
  const type = name.endsWith('.css') ? 'text/css' : name.endsWith('.js') ? 'text/javascript'
    : name.endsWith('.svg') ? 'image/svg+xml' : 'text/html; charset=utf-8';
  response.writeHead(200, { 'content-type': type });
  response.end(body);
};
const pages = {};
for (const name of ['actions.html', 'captions.html', 'child.html', 'opener.html']) pages[`/${name}`] = file(fixtures, name);
for (const name of ['assert.html', 'documentation.html', 'tty.html',
  'assets/style.css', 'assets/hljs.css', 'assets/api.js', 'assets/js-flavor-cjs.svg', 'assets/js-flavor-esm.svg'])
  pages[`/api/${name}`] = file(docs, name);
const site = await fixtureSite(pages);

let vexa = null;
let client = null;
await runTest('page clicks over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-clicks-test');
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const read = async (code) => (await web({ action: 'evaluate', code })).result;
  const start = async (url) => {
    const started = await web({ action: 'start', url });
    assert.equal(started.error, undefined, JSON.stringify(started));
    return Object.fromEntries(started.tools.map((tool) => [tool.label, tool]));
  };
  const pick = (result, keys) => Object.fromEntries(keys.filter((k) => k in result).map((k) => [k, result[k]]));

  // Scanned tools: each click judged by what it changed, each fill read back.
  let tools = await start(site.url('/actions.html'));
  const rows = [
    ['Show details', { status: 'clicked', transport: 'cdp-input' }],
    ['Bold', { status: 'clicked', transport: 'cdp-input' }],
    ['Highlight', { status: 'clicked', transport: 'cdp-input+local-flip', dom_changed: true }],
    // Each element took its trusted click: none is clicked a second time.
    ['Untrusted only', { status: 'clicked', transport: 'cdp-input' }],
    ['Does nothing', { status: 'clicked', transport: 'cdp-input' }],
  ];
  for (const [label, expected] of rows) {
    assert.ok(tools[label], `${label} among ${Object.keys(tools)}`);
    const result = await web({ action: 'action', tool_name: tools[label].name });
    assert.deepEqual(pick(result, ['status', 'transport', 'dom_changed', 'warning']), expected, JSON.stringify(result));
  }
  assert.deepEqual(await read('events'), [['untrusted', true], ['inert', true]]);

  const name = Object.values(tools).find((tool) => tool.name.startsWith('fill_') && /full name/i.test(tool.label));
  assert.ok(name, JSON.stringify(Object.keys(tools)));
  const filled = await web({ action: 'action', tool_name: name.name, value: 'Zoë' });
  assert.deepEqual(pick(filled, ['status', 'value', 'transport']), { status: 'filled', value: 'Zoë' }, JSON.stringify(filled));
  assert.equal(await read("document.getElementById('name').value"), 'Zoë');
  const guarded = await web({ action: 'action', tool_name: tools.Guarded.name, value: 'abc' });
  assert.deepEqual(pick(guarded, ['status', 'value', 'transport']),
    { status: 'filled', value: 'abc', transport: 'cdp-input-fallback' }, JSON.stringify(guarded));
  const unknown = await web({ action: 'action', tool_name: 'click_nothing_here' });
  assert.equal(unknown.error, 'Tool not found: click_nothing_here', JSON.stringify(unknown));
  assert.match(unknown.hint, /isn't in the current browser catalog/);

  // A tick changes nothing but the box's state: every road reports the click, and the box
  // ends where the click left it (a second click an agent was told to make would undo it).
  // The scanned toggles: a native box, one hidden inside its label, and a scripted one.
  const boxes = [['Gift wrap', "document.getElementById('gift').checked"],
    ['Newsletter', "document.getElementById('news').checked"],
    ['Accept terms', "document.getElementById('terms').getAttribute('aria-checked') === 'true'"]];
  const ticks = boxes.map(([label, state]) => {
    assert.ok(tools[label]?.name.startsWith('toggle_'), `${label} among ${JSON.stringify(Object.values(tools))}`);
    return [`the scanned toggle of ${label}`, 'toggled', state, () => web({ action: 'action', tool_name: tools[label].name })];
  });
  const gift = boxes[0][1];
  ticks.push(['by selector', 'clicked', gift, () => web({ action: 'click_by_selector', selector: '#gift' })],
    ['by text', 'clicked', gift, () => web({ action: 'click_by_text', text: 'Gift wrap' })]);
  for (const [road, status, state, click] of ticks) {
    for (const checked of [true, false]) {
      const result = await click();
      assert.equal(result.status, status, `${road}, to ${checked}: ${JSON.stringify(result)}`);
      assert.equal(await read(state), checked, `${road}, to ${checked}`);
    }
  }

  // Accessibility nodes from the scan.
  const details = await web({ action: 'click', ax_node_id: tools['Show details'].ax_node_id });
  assert.equal(details.status, 'clicked', JSON.stringify(details));
  assert.equal(details.ax_node_id, tools['Show details'].ax_node_id);
  assert.ok(Number.isInteger(details.x) && Number.isInteger(details.y), JSON.stringify(details));
  assert.deepEqual(await web({ action: 'click', ax_node_id: '987654' }), { error: "ax_node_id '987654' not found in "
    + 'current AX tree — re-scan / re-drill before acting; nodeIds are bound to the live document' });

  // Selectors: a CSS escape and an apostrophe reach the page as written.
  const colon = await web({ action: 'click_by_selector', selector: '.md\\:flex' });
  assert.equal(colon.text, 'Colon class', JSON.stringify(colon));
  const quoted = await web({ action: 'click_by_selector', selector: 'div.quote', text: "it's a \\ path" });
  assert.equal(quoted.text, "it's a \\ path", JSON.stringify(quoted));
  const missing = await web({ action: 'click_by_selector', selector: '#nowhere' });
  assert.equal(missing.status, 'not_found', JSON.stringify(missing));
  assert.equal(missing.selector, '#nowhere');
  assert.match(missing.hint, /vision_click/);

  // Captions: no match clicks nothing; a button that opens a tab moves the session there.
  assert.deepEqual(pick(await web({ action: 'click_by_text', text: 'No such caption anywhere' }), ['status', 'wanted']),
    { status: 'not_found', wanted: 'no such caption anywhere' });
  await start(site.url('/opener.html'));
  const opened = await web({ action: 'click_by_text', text: 'open the CHILD' });
  assert.equal(opened.tag, 'BUTTON', JSON.stringify(opened));
  assert.equal(opened.new_tab_adopted?.url, site.url('/child.html'), JSON.stringify(opened));
  const content = await web({ action: 'content' });
  assert.equal(content.url, site.url('/child.html'), JSON.stringify(content));
  assert.match(content.text, /A child page\./);

  // A page we did not write: its table of contents, its sidebar, a heading's link.
  tools = await start(site.url('/api/assert.html'));
  const toc = tools['assert.equal()'];
  assert.ok(toc, JSON.stringify(Object.keys(tools)));
  const jumped = await web({ action: 'action', tool_name: toc.name });
  assert.equal(jumped.status, 'navigated', JSON.stringify(jumped));
  await waitFor(async () => (await read('location.href')) === jumped.href, 'the jump to its section', 15_000);
  const tty = await web({ action: 'click_by_selector', selector: '#apicontent a[href^="tty.html"]' });
  assert.deepEqual(pick(tty, ['status', 'text', 'transport', 'warning']),
    { status: 'clicked', text: 'getColorDepth()', transport: 'cdp-input' }, JSON.stringify(tty));
  await waitFor(async () => (await read('location.pathname')) === '/api/tty.html', 'the TTY page', 15_000);
  await start(site.url('/api/assert.html'));
  const stability = await web({ action: 'click_by_text', text: 'stability: 2' });
  assert.deepEqual(pick(stability, ['status', 'text', 'tag', 'dom_changed']),
    { status: 'clicked', text: 'Stability: 2', tag: 'A', dom_changed: true }, JSON.stringify(stability));
  await waitFor(async () => (await read('location.pathname')) === '/api/documentation.html', 'the documentation', 15_000);
  tools = await start(site.url('/api/assert.html'));
  const heading = tools['assert.ifError(value)'];
  assert.ok(heading, JSON.stringify(Object.keys(tools)));
  const clicked = await web({ action: 'click', ax_node_id: heading.ax_node_id });
  assert.equal(clicked.status, 'clicked', JSON.stringify(clicked));
  await waitFor(async () => (await read('location.hash')) !== '', 'the jump to the heading', 15_000);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
