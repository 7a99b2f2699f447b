// What a click did, as the real vexa answers it on pages built the common
// ways, served by a server that counts what it is asked: a form that posts
// and is sent back to its own address, a confirm that a handler opens a
// moment after the click, a link whose page handles it by script, and a card
// that takes the clicks its control lets through. Every road an agent takes
// to each control acts once, and no road answers what did not happen.
//   node page_effects_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callAnswer, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite, startWithTool } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-page-effects-');

const style = '<meta charset="utf-8"><style>body { margin: 0; font: 24px "DejaVu Sans", sans-serif; } '
  + 'button, a { display: block; margin: 16px 8px; font: inherit; padding: 8px 16px; border: 1px solid #888; background: #fff; } '
  + '.card { margin: 16px 8px; padding: 12px; width: 320px; border: 2px solid #444; cursor: pointer; } '
  + '.card button { pointer-events: none; }</style>';
const pages = {
  // Post, redirect, get, as server-rendered sites save a form.
  note: (saved) => `<!doctype html>${style}<title>Notes</title>
<form action="save" method="post"><input name="text" aria-label="Note" value="tea">
<button type="submit" id="store">Store note</button></form><p>${saved ? 'Saved' : ''}</p>`,
  later: `<!doctype html>${style}<title>Files</title>
<button id="delete" onclick="setTimeout(() => { window.__answer = confirm('Really delete?'); }, 50)">Delete file</button>
<form onsubmit="window.__answer = confirm('Really delete?'); return false"><input id="reason" aria-label="Reason"></form>`,
  cart: `<!doctype html>${style}<title>Shop</title>
<a id="add" href="cart_add.html" onclick="addByScript(); return false">Add to cart</a><p id="count"></p>
<script>window.__added = 0;
function addByScript() { window.__added += 1; document.getElementById('count').textContent = 'In cart: ' + window.__added; }
</script>`,
  plans: `<!doctype html>${style}<title>Plans</title>
<div class="card" onclick="choose()"><button id="choose">Choose plan</button><p>Ten a month</p></div>
<script>window.__chosen = 0; function choose() { window.__chosen += 1; }</script>`,
};

// Every request the browser makes, by method and path.
const asked = new Map();
const count = (key) => asked.get(key) ?? 0;
let saved = false;
const counted = (answer) => (request, response) => {
  const key = `${request.method} ${new URL(request.url, 'http://127.0.0.1').pathname}`;
  asked.set(key, count(key) + 1);
  answer(request, response);
};
const html = (body) => (request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(typeof body === 'function' ? body() : body);
};
const site = await fixtureSite({
  '/note.html': counted(html(() => pages.note(saved))),
  '/save': counted((request, response) => {
    request.resume();
    request.on('end', () => {
      saved = true;
      response.writeHead(303, { location: '/note.html' });
      response.end();
    });
  }),
  '/later.html': counted(html(pages.later)),
  '/cart.html': counted(html(pages.cart)),
  '/cart_add.html': counted(html('<title>Added</title><p>Added to the cart.</p>')),
  '/plans.html': counted(html(pages.plans)),
});

let vexa = null;
let client = null;
const call = (tool, args) => callAnswer(client, tool, args);
const web = (args) => call('web', args);
const read = async (code) => (await web({ action: 'evaluate', code })).result;

// The page loaded afresh, and the scanned tool whose label is given.
const open = (page, label) => startWithTool(web, site.url(page), label);
async function centre(selector) {
  return read(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); `
    + 'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()');
}
// Every road an agent takes to one control, each on the page as it was just
// loaded (accessibility node ids belong to their document): the arguments of
// each web call.
function roadsTo(selector, caption) {
  return [
    ['a scanned tool', (tool) => ({ action: 'action', tool_name: tool.name })],
    ['a selector', () => ({ action: 'click_by_selector', selector })],
    ['a caption', () => ({ action: 'click_by_text', text: caption })],
    ['an accessibility node', (tool) => ({ action: 'click', ax_node_id: tool.ax_node_id })],
    ['the screen', () => ({ action: 'vision_click', search_phrase: caption })],
    ['a point', (tool, [x, y]) => ({ action: 'click_at', x, y })],
  ];
}
// Each road to the control on a freshly loaded page: fn(road, args, result).
async function eachRoad(page, label, selector, roads, check) {
  for (const [road, make] of roads) {
    const tool = await open(page, label);
    const args = make(tool, await centre(selector));
    await check(road, args);
  }
}

await runTest('what a click did', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-effects-test');

  // A form that posts and comes back to its own address: posted once by
  // every road, and said to have loaded the page again.
  await eachRoad('/note.html', 'Store note', '#store', roadsTo('#store', 'Store note'), async (road, args) => {
    const posts = count('POST /save');
    const result = await web(args);
    assert.equal(result.status, 'clicked', `${road}: ${JSON.stringify(result)}`);
    await sleep(500);
    assert.equal(count('POST /save'), posts + 1, `${road} posts once: ${JSON.stringify(result)}`);
    if (args.action !== 'click_at') {
      const observed = result.observed ?? {};
      assert.ok(observed.page_loaded === site.url('/note.html') || observed.page_loading === true,
        `${road} says the page loaded again: ${JSON.stringify(result)}`);
      if (observed.page_loaded) assert.equal(observed.same_address, true, road);
    }
  });
  assert.match(await read('document.body.innerText'), /Saved/);

  // A confirm a moment after the click: named at once by every road that
  // reads the page after its click (a click at a point may answer first and
  // leave it to the next call, which names it at once), and the answer
  // reaches the page.
  const later = roadsTo('#delete', 'Delete file');
  later.push(['a script that waits', () => ({ action: 'evaluate',
    code: "(async () => { document.getElementById('delete').click(); await new Promise((r) => setTimeout(r, 500)); })()" })]);
  let answers = 0;
  await eachRoad('/later.html', 'Delete file', '#delete', later, async (road, args) => {
    let began = Date.now();
    let result = await web(args);
    if (args.action === 'click_at' && !result.pending_dialog) {
      assert.equal(result.status, 'clicked', JSON.stringify(result));
      await sleep(300);
      began = Date.now();
      result = await web({ action: 'evaluate', code: 'document.title' });
    }
    const took = Date.now() - began;
    assert.ok(took < 10_000, `${road} answered after ${took} ms`);
    assert.deepEqual([result.pending_dialog?.type, result.pending_dialog?.message], ['confirm', 'Really delete?'],
      `${road}: ${JSON.stringify(result)}`);
    // A call the dialog refused says how to answer it in its error.
    assert.match(result.hint ?? result.error, /web \{ action: "dialog", decision: "accept" \| "dismiss"/, road);
    const decision = answers++ % 2 ? 'accept' : 'dismiss';
    const answered = await web({ action: 'dialog', decision });
    assert.equal(answered.ok, true, `${road}: ${JSON.stringify(answered)}`);
    assert.equal(await read('window.__answer'), decision === 'accept', road);
  });

  // Keys that submit a form whose handler asks: named at once as well.
  await open('/later.html', 'Delete file');
  const typed = await web({ action: 'type_keys', selector: '#reason', text: 'old' });
  assert.equal(typed.status, 'typed', JSON.stringify(typed));
  const began = Date.now();
  const keyed = await web({ action: 'key', key: 'Enter' });
  assert.ok(Date.now() - began < 10_000, `the key answered after ${Date.now() - began} ms`);
  assert.equal(keyed.pending_dialog?.message, 'Really delete?', JSON.stringify(keyed));
  assert.equal((await web({ action: 'dialog', decision: 'accept' })).ok, true);
  assert.equal(await read('window.__answer'), true);

  // A link its page handles by script: the handler runs once, and the
  // link's address is never asked for.
  await eachRoad('/cart.html', 'Add to cart', '#add', roadsTo('#add', 'Add to cart'), async (road, args) => {
    const result = await web(args);
    assert.notEqual(result.status, 'no_effect', `${road}: ${JSON.stringify(result)}`);
    assert.equal(result.isError, undefined, `${road}: ${JSON.stringify(result)}`);
    await sleep(500);
    assert.equal(await read('window.__added'), 1, `${road} adds once: ${JSON.stringify(result)}`);
    assert.equal(await read('location.pathname'), '/cart.html', road);
  });
  assert.equal(count('GET /cart_add.html'), 0, 'the handled link was never loaded');

  // A card that takes the clicks its control lets through: its handler runs
  // once, and no road calls that "no_effect".
  await eachRoad('/plans.html', 'Choose plan', '#choose', roadsTo('#choose', 'Choose plan'), async (road, args) => {
    const result = await web(args);
    assert.notEqual(result.status, 'no_effect', `${road}: ${JSON.stringify(result)}`);
    assert.equal(result.isError, undefined, `${road}: ${JSON.stringify(result)}`);
    await sleep(300);
    assert.equal(await read('window.__chosen'), 1, `${road} chooses once: ${JSON.stringify(result)}`);
  });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await site.close();
  home.remove();
});
