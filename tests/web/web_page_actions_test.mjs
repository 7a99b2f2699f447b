// The Chrome page actions of the "web" tool through the real vexa in a
// private HOME, on its own headless Chromium and a loopback order form:
// first the rows that answer from their arguments alone, then navigation and
// its gates, then the page agent's rows as far as the build has them.
//   node web_page_actions_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite, refusedPort } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-actions-');

const orderForm = `<!doctype html><title>Order form</title>
<form onsubmit="event.preventDefault(); document.getElementById('status').textContent = 'Order sent';">
  <label>Full name <input id="name" name="name"></label>
  <label>Email <input id="email" name="email" type="email"></label>
  <label>Size <select id="size"><option value="xl">Extra Large</option><option value="l">Large</option>
    <option value="s">Small</option></select></label>
  <label><input id="gift" type="checkbox"> Gift wrap</label>
  <label>Notes <textarea id="notes"></textarea></label>
  <button type="button" onclick="document.getElementById('status').textContent = 'Available'">Check availability</button>
  <button type="submit">Submit order</button>
</form>
<p id="status">Not checked</p>
<div style="height: 3000px"></div>`;

let server = null;
let site = null;
await runTest('web page actions over MCP', async () => {
  site = await fixtureSite({
    '/order.html': orderForm,
    '/missing.html': { status: 404, body: '<title>Not here</title>' },
  });
  server = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-web-actions-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  // Before any browser runs and without a session, a screenshot has nothing to show.
  for (const name of ['view', 'screenshot'])
    assert.deepEqual(await callJson(client, name, { ignored: true }), { error: 'no active session' });

  const order = site.url('/order.html');
  const started = await web({ action: 'start', url: order });
  assert.ok(!started.error, JSON.stringify(started));

  assert.deepEqual(await web({ action: 'inject' }),
    { status: 'ready', transport: 'cdp', note: 'CDP connected to isolated Chrome.' });

  // Refusals made from the arguments alone, before the page is touched.
  const refusals = [
    [{ action: 'navigate' }, { error: "navigate requires 'path'" }],
    [{ action: 'navigate', path: '' }, { error: "navigate requires 'path'" }],
    [{ action: 'click_at', x: 10.5, y: 4 }, { error: "click_at requires 'x' and 'y' coordinates" }],
    [{ action: 'select_option', text: 'Large' }, { error: "select_option requires 'selector' for the <select>" }],
    [{ action: 'select_option', selector: '#size' },
      { error: "select_option requires 'text' or 'value' (option label or value)" }],
    [{ action: 'drag', from_x: 1, from_y: 2, to_x: 3 }, { error: 'drag requires from_x, from_y, to_x, to_y (viewport pixels)' }],
    [{ action: 'run_js', code: ' \n ' }, { error: 'run_js requires \'code\' (JS expression); `el` is bound to the scan-targeted element.' }],
    [{ action: 'run_js', code: 'el.value' },
      { error: "run_js requires 'vexa_id' (int, from scan suggestion) or 'tool_name' (from scan suggestion)." }],
    [{ action: 'run_js', code: 'el.value', tool_name: 'click_nowhere' },
      { error: "run_js: tool_name 'click_nowhere' not found in current scan pool. Re-scan and use the vexa_id from a suggestion." }],
    [{ action: 'Scroll' }, { error: "cdp: action 'Scroll' not supported. Available: navigate, scan, inject, action, content, scroll, wait_for, drill, read, click, hover, focus, click_by_selector, click_at, drag, type_keys, key, fill, options, select_option, click_row, select_rows, switch_tab, vision_click, describe, tool_catalog, upload_file, dialog, emulate, intercept, downloads." }],
    [{ action: 'scan', element: 'forms' }, {
      error: "scan requires 'element' and 'purpose'.",
      hint: '`element`: kind of web element (button | input | link | card | dropdown | checkbox | tab). `purpose`: 2-4 content words naming the target element (not a sentence). Example: web { action: "scan", element: "link", purpose: "product details" } or `purpose: "running shoes size 10"`. For content-ranked paragraphs use web { action: "content", search_phrase: "..." }.',
    }],
  ];
  for (const [args, expected] of refusals) assert.deepEqual(await web(args), expected, JSON.stringify(args));

  const verbose = await web({ action: 'scan', element: 'button', purpose: 'find the button that checks the availability' });
  assert.equal(verbose.reason, 'purpose_too_verbose', JSON.stringify(verbose));
  assert.equal(verbose.word_count, 7);
  assert.equal(verbose.received_purpose, 'find the button that checks the availability');

  const navigated = await web({ action: 'navigate', path: order });
  assert.equal(navigated.status, 'navigated', JSON.stringify(navigated));
  assert.equal(navigated.path, order);
  assert.equal(navigated.url, order);
  assert.equal(navigated.title, 'Order form');
  assert.match(navigated.hint, /^to scan the destination page, pass `element`/);
  assert.match(navigated.target_id, /^[0-9A-F]{32}$/, JSON.stringify(navigated));
  assert.equal(navigated.gate_detected, undefined);

  for (const path of [site.url('/missing.html'), `http://127.0.0.1:${await refusedPort()}/`]) {
    const gated = await web({ action: 'navigate', path });
    assert.equal(gated.gate_detected, true, JSON.stringify(gated));
    assert.equal(typeof gated.gate, 'object', JSON.stringify(gated));
    assert.equal(gated.path, path);
  }

  // The page agent's rows, as far as this build has them: a row whose
  // operation has not landed says so, and the rows after it still run.
  await web({ action: 'navigate', path: order });
  const notBuilt = (result) => typeof result.error === 'string' && result.error.endsWith(' is not built yet');
  const scan = await web({ action: 'scan', element: 'button', purpose: 'check availability' });
  assert.ok(!scan.error, JSON.stringify(scan));
  assert.equal(scan.url, order);

  const evaluate = (code) => web({ action: 'evaluate', code });
  const evaluated = await evaluate('document.title');
  const canEvaluate = !notBuilt(evaluated);
  if (canEvaluate) {
    assert.deepEqual(evaluated, { status: 'ok', result: 'Order form' });
    const picked = await web({ action: 'select_option', selector: '#size', text: 'Large' });
    assert.deepEqual(JSON.parse(picked.result), { status: 'selected', value: 'l', text: 'Large' });
    const listed = JSON.parse((await web({ action: 'options', selector: '#size' })).result);
    assert.deepEqual(listed.options.map((o) => o.selected), [false, true, false]);
    const scrolled = await web({ action: 'scroll' });
    assert.equal(scrolled.status, 'scrolled');
    assert.equal(scrolled.scroll_y, 400, JSON.stringify(scrolled));
    const lost = await web({ action: 'scroll', selector: '#nowhere' });
    assert.equal(lost.error, 'selector not found', JSON.stringify(lost));
  }

  const filled = await web({ action: 'fill', selector: '#name', value: 'Ada Lovelace' });
  if (!notBuilt(filled)) {
    assert.ok(!filled.error, JSON.stringify(filled));
    if (canEvaluate)
      assert.deepEqual(await evaluate("document.getElementById('name').value"), { status: 'ok', result: 'Ada Lovelace' });
  }
  const clickTool = (scan.tools ?? []).map((t) => (typeof t === 'string' ? t : t.name)).find((n) => /availab/.test(n ?? ''));
  if (clickTool) {
    const acted = await web({ action: 'action', tool_name: clickTool });
    if (!notBuilt(acted)) {
      assert.ok(!acted.error, JSON.stringify(acted));
      if (canEvaluate)
        assert.deepEqual(await evaluate("document.getElementById('status').textContent"), { status: 'ok', result: 'Available' });
    }
  }
  const content = await web({ action: 'content' });
  assert.ok(!content.error || notBuilt(content), JSON.stringify(content));

  // The page's own screenshot, once built, arrives as image content; until
  // then the capture has no session window to fall back on.
  const shot = await client.callTool({ name: 'web', arguments: { action: 'screenshot' } });
  if (shot.isError) assert.equal(shot.content[0].text.replace(/^Error: /, ''), 'no active session');
  else assert.ok(shot.content.some((c) => c.type === 'image' && c.mimeType === 'image/png'), JSON.stringify(shot).slice(0, 300));
  await client.close();
}, async () => {
  await server?.stop();
  await site?.close();
  home.remove();
});
