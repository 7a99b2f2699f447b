// One call, one effect: the real vexa and its Chromium on a small order page,
// driven as an agent drives them. Every road to a submit button submits the
// form once and says "clicked"; a vision click aims at the phrase's own words
// beside another link; a click that opens a confirm answers at once and names
// it; and the answers that used to claim what did not happen (a download
// folder that cannot exist, a failed select, a gate for a missing input,
// prefetching with no voice) are errors.
//   node one_effect_test.mjs <vexa>
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { callAnswer, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-one-effect-');
const notes = 'Take the 8:15 train.\n';
const orderPage = `<!doctype html><meta charset="utf-8"><title>Order</title>
<style>body { margin: 0; font: 24px "DejaVu Sans", sans-serif; } p { margin: 16px 8px; } a { color: #000; }</style>
<form id="order" onsubmit="window.__subs=(window.__subs||0)+1; out.textContent='sent'; return false">
  <input id="item" aria-label="Item" value="tea"> <button type="submit" id="send">Send order</button>
</form>
<p id="out"></p>
<button id="ask" onclick="window.__answer = confirm('Proceed?')">Ask first</button>
<select id="sel"><option value="a">Apples</option><option value="p">Pears</option></select>
<p><a href="page2.html">Second page</a> <a href="notes.txt" download>Download notes</a></p>
<script>
  window.__subs = 0;
  window.__clicks = 0;
  document.getElementById('send').addEventListener('click', () => { window.__clicks += 1; });
</script>`;
const site = await fixtureSite({
  '/order.html': orderPage,
  '/page2.html': '<title>Second</title><p>The second page.</p>',
  '/notes.txt': (request, response) => {
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.end(notes);
  },
});

let vexa = null;
let client = null;
const call = (tool, args) => callAnswer(client, tool, args);
const web = (args) => call('web', args);
const read = async (code) => (await web({ action: 'evaluate', code })).result;
async function start() {
  const started = await web({ action: 'start', url: site.url('/order.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  return Object.fromEntries(started.tools.map((tool) => [tool.label, tool]));
}

await runTest('one call, one effect', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-one-effect-test');
  let tools = await start();

  // Every road to the submit button: one submission each, and "clicked",
  // though the page's answer changes its text by four characters only.
  const send = tools['Send order'];
  assert.ok(send, JSON.stringify(Object.keys(tools)));
  const roads = [
    ['a scanned tool', { action: 'action', tool_name: send.name }],
    ['a selector', { action: 'click_by_selector', selector: '#send' }],
    ['a caption', { action: 'click_by_text', text: 'Send order' }],
    ['the agent\'s own click', { action: 'run_js', tool_name: send.name, code: 'el.click()' }],
    ['the screen', { action: 'vision_click', search_phrase: 'Send order' }],
  ];
  for (const [index, [road, args]] of roads.entries()) {
    const result = await web(args);
    assert.equal(result.status, 'clicked', `${road}: ${JSON.stringify(result)}`);
    await sleep(300);
    assert.equal(await read('window.__subs'), index + 1, `${road} submits once`);
    assert.equal(await read('window.__clicks'), index + 1, `${road} clicks once`);
  }

  // A confirm holds the page: each click answers at once, naming the dialog
  // and the call that answers it, and the page waits for that answer.
  const ask = tools['Ask first'];
  assert.ok(ask, JSON.stringify(Object.keys(tools)));
  const centre = await read("(() => { const r = document.getElementById('ask').getBoundingClientRect(); "
    + 'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()');
  const asks = [
    ['a scanned tool', { action: 'action', tool_name: ask.name }],
    ['a selector', { action: 'click_by_selector', selector: '#ask' }],
    ['a caption', { action: 'click_by_text', text: 'Ask first' }],
    ['a point', { action: 'click_at', x: centre[0], y: centre[1] }],
    ['an accessibility node', { action: 'click', ax_node_id: ask.ax_node_id }],
    ['the screen', { action: 'vision_click', search_phrase: 'Ask first' }],
  ];
  for (const [index, [road, args]] of asks.entries()) {
    const began = Date.now();
    const result = await web(args);
    const took = Date.now() - began;
    assert.equal(result.status, 'clicked', `${road}: ${JSON.stringify(result)}`);
    assert.deepEqual([result.pending_dialog?.type, result.pending_dialog?.message], ['confirm', 'Proceed?'],
      `${road}: ${JSON.stringify(result)}`);
    assert.match(result.hint, /web \{ action: "dialog", decision: "accept" \| "dismiss"/, road);
    // The page's readings wait as long as the dialog: none may have waited out its 30 s.
    assert.ok(took < 20_000, `${road} answered after ${took} ms`);
    const decision = index % 2 ? 'accept' : 'dismiss';
    const answered = await web({ action: 'dialog', decision });
    assert.equal(answered.ok, true, `${road}: ${JSON.stringify(answered)}`);
    assert.equal(await read('window.__answer'), decision === 'accept', road);
  }
  assert.equal(await read('window.__subs'), roads.length, 'no dialog click submitted the form');

  // Text recognition reads both links as one line: the click aims at the phrase's own words.
  const dry = await web({ action: 'vision_click', search_phrase: 'Second page', dry_run: true });
  assert.equal(dry.status, 'dry_run', JSON.stringify(dry));
  const link = await read("(() => { const r = document.querySelector('a[href=\"page2.html\"]').getBoundingClientRect(); "
    + 'return [r.left, r.right, r.top, r.bottom]; })()');
  assert.ok(dry.x >= link[0] && dry.x <= link[1] && dry.y >= link[2] && dry.y <= link[3],
    `${JSON.stringify(dry)} inside ${link}`);
  assert.equal(dry.element?.text, 'Second page', JSON.stringify(dry));
  assert.equal(dry.click_path, 'dom_validated');

  // A folder that cannot be made is refused, and the next download lands in the earlier one.
  const earlier = await web({ action: 'downloads', subaction: 'set_dir', dir: '~/Fetched' });
  const fetched = path.join(home.home, 'Fetched');
  assert.deepEqual(earlier, { ok: true, dir: fetched });
  const refused = await web({ action: 'downloads', subaction: 'set_dir', dir: '/proc/no-such/dir' });
  assert.equal(refused.isError, true, JSON.stringify(refused));
  assert.match(refused.error, /\/proc\/no-such\/dir/);
  assert.equal((await web({ action: 'downloads' })).dir, fetched);
  const downloaded = await web({ action: 'click_by_selector', selector: 'a[download]' });
  assert.equal(downloaded.status, 'clicked', JSON.stringify(downloaded));
  assert.equal(downloaded.link_direct_navigation, undefined, 'the link took the click: it is not loaded again');
  const done = () => existsSync(fetched) && readdirSync(fetched).filter((f) => !f.endsWith('.crdownload'));
  await waitFor(() => done()?.length, 'the download', 20_000);
  await sleep(1500);
  const files = done();
  assert.equal(files.length, 1, `one download: ${files}`);
  assert.equal(readFileSync(path.join(fetched, files[0]), 'utf8'), notes);

  // The vision click for real: the second page, not the download beside it.
  const moved = await web({ action: 'vision_click', search_phrase: 'Second page' });
  assert.equal(moved.status, 'clicked', JSON.stringify(moved));
  await waitFor(async () => (await read('location.pathname')) === '/page2.html', 'the second page', 15_000);
  assert.deepEqual(done(), files, 'no second download');
  tools = await start();

  // A select that fails, and options of a select that is not there, are errors.
  const unselected = await web({ action: 'select_option', selector: '#sel', text: 'Seventeen' });
  assert.equal(unselected.isError, true, JSON.stringify(unselected));
  assert.equal(typeof unselected.error, 'string');
  assert.equal(await read("document.getElementById('sel').value"), 'a');
  const selected = await web({ action: 'select_option', selector: '#sel', text: 'Pears' });
  assert.notEqual(selected.isError, true, JSON.stringify(selected));
  assert.equal(await read("document.getElementById('sel').value"), 'p');
  const noOptions = await web({ action: 'options', selector: '#nowhere' });
  assert.equal(noOptions.isError, true, JSON.stringify(noOptions));

  // A narration of a file that is not there asks nobody for approval.
  const missing = path.join(home.home, 'no-such-demo.mp4');
  const narrated = await call('recording', { action: 'narrate_video', input: missing,
    script: [{ t: 0.5, text: 'Open the file menu.' }] });
  assert.equal(narrated.isError, true, JSON.stringify(narrated));
  assert.equal(narrated.error, `input not found: ${missing}`);
  assert.deepEqual(await web({ action: 'gate_status' }), { awaiting: false });

  // With no voice configured, prefetch fails as speak does.
  const spoken = await call('tts', { action: 'speak', text: 'Hello' });
  assert.equal(spoken.isError, true, JSON.stringify(spoken));
  const prefetched = await call('tts', { action: 'prefetch', text: 'Hello' });
  assert.equal(prefetched.isError, true, JSON.stringify(prefetched));
  assert.equal(prefetched.error, spoken.error);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await site.close();
  home.remove();
});
