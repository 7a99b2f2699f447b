// A page's scan as the agent meets it through the real vexa and the
// reference SDK client: a web start answers the page's tools with their
// descriptors, a few readable lines and each tool's accessibility node; the
// downloads folder is listed and carried by a scan; a page over the node
// budget gets neither lines nor nodes; the tool catalogue gives whole pixels;
// a pending confirm blocks the scan; every scan leaves a private, redacted
// record in the scan-shadow log.
//   node page_scan_mcp_test.mjs <vexa>
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-page-scan-');
const card = '4111 1111 1111 1111';

const order = `<!doctype html><title>Order</title>
<main><h1>Place your order</h1>
<p>Orders placed before noon ship the same day. Delivery takes two to four days.</p>
<form aria-label="Order">
<label>Full name <input name="name"></label>
<label>Card number <input name="card" value="${card}"></label>
<label>Size <select name="size"><option>Small</option><option>Large</option></select></label>
<label><input type="checkbox" name="gift"> Gift wrap</label>
<button type="button">Check availability</button>
<button>Submit order</button>
</form><a href="/help">Help centre</a></main>`;
const big = `<!doctype html><title>Big</title><p>A long page of nothing much.</p><button>Pay</button>${'<i></i>'.repeat(12000)}`;
// The confirm page asks only once the test lets it, after its start's own
// scan, and tells the test through a synchronous request the moment before.
let release = null;
const released = new Promise((resolve) => { release = resolve; });
let opening = null;
const asking = new Promise((resolve) => { opening = resolve; });
const confirmPage = `<!doctype html><title>Confirm</title><button>Delete</button><script>
  addEventListener('load', async () => {
    await fetch('/go');
    const request = new XMLHttpRequest();
    request.open('GET', '/opening', false);
    request.send();
    confirm('Delete everything?');
  });</script>`;
const text = (body) => (request, response) => {
  response.writeHead(200, { 'content-type': 'text/plain' });
  response.end(body);
};
const site = await fixtureSite({
  '/order.html': order,
  '/big.html': big,
  '/confirm.html': confirmPage,
  '/go': async (request, response) => {
    await released;
    text('go')(request, response);
  },
  '/opening': (request, response) => {
    opening();
    text('ok')(request, response);
  },
});

let vexa = null;
let client = null;
await runTest('page scan over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-scan-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  const started = await web({ action: 'start', url: site.url('/order.html') });
  const seen = JSON.stringify(started);
  assert.equal(started.error, undefined, seen);
  assert.equal(started.status, 'scanned', seen);
  assert.ok(started.tools.length >= 6, seen);
  assert.equal(started.toolCount, started.tools.length);
  assert.equal(started.element_count, started.tools.length);
  for (const tool of started.tools) {
    for (const key of ['name', 'label', 'type', 'description', 'vexa_id', 'can']) assert.ok(key in tool, JSON.stringify(tool));
    assert.ok('role_attr' in tool, JSON.stringify(tool));
    assert.match(tool.ax_node_id ?? '', /^-?\d+$/, JSON.stringify(tool));
  }
  const byLabel = Object.fromEntries(started.tools.map((tool) => [tool.label, tool]));
  assert.equal(byLabel['Submit order']?.description, 'Click "Submit order"', seen);
  assert.deepEqual(byLabel['Submit order'].can, ['click', 'focus', 'submit']);
  assert.ok(started.lines.length >= 1 && started.lines.length <= 3, seen);
  for (const line of started.lines) assert.deepEqual(Object.keys(line).sort(), ['breadcrumb', 'role', 'source', 'text']);
  assert.equal(started.downloads, undefined, 'no downloads folder yet');

  // The downloads folder: hidden files and downloads in progress left out,
  // a folder listed with 0 bytes, the newest first.
  const downloads = path.join(home.home, 'Downloads-test');
  mkdirSync(path.join(downloads, 'album'), { recursive: true });
  const files = { 'old.pdf': 'old', 'new.csv': 'a,b', '.hidden': 'x', 'part.crdownload': 'p', 'SHOUT.CRDOWNLOAD': 'q' };
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(downloads, name), text);
  const hour = 3600;
  const now = Date.now() / 1000;
  utimesSync(path.join(downloads, 'old.pdf'), now - 2 * hour, now - 2 * hour);
  utimesSync(path.join(downloads, 'album'), now - 3 * hour, now - 3 * hour);
  const set = await web({ action: 'downloads', subaction: 'set_dir', dir: downloads });
  assert.equal(set.error, undefined, JSON.stringify(set));
  const listed = await web({ action: 'downloads' });
  assert.equal(listed.dir, downloads, JSON.stringify(listed));
  assert.equal(listed.count, 4, JSON.stringify(listed));
  assert.deepEqual(listed.files.map((f) => f.name).slice(-2), ['old.pdf', 'album'], JSON.stringify(listed));
  assert.deepEqual(new Set(listed.files.map((f) => f.name)), new Set(['new.csv', 'SHOUT.CRDOWNLOAD', 'old.pdf', 'album']));
  const album = listed.files.find((f) => f.name === 'album');
  assert.equal(album.bytes, 0);
  assert.equal(album.path, path.join(downloads, 'album'));
  assert.match(album.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  const again = await web({ action: 'start', url: site.url('/order.html') });
  assert.deepEqual(again.downloads, listed.files, JSON.stringify(again));

  // The catalogue of what the scan numbered, in whole pixels.
  const catalogue = await web({ action: 'tool_catalog' });
  assert.equal(catalogue.dpr, 1, JSON.stringify(catalogue));
  assert.equal(catalogue.count, catalogue.tools.length);
  assert.ok(catalogue.count >= 6, JSON.stringify(catalogue));
  for (const entry of catalogue.tools)
    for (const box of [entry.bbox_css, entry.bbox_dev])
      for (const side of ['x', 'y', 'w', 'h']) assert.ok(Number.isInteger(box[side]), JSON.stringify(entry));
  assert.ok(catalogue.tools.some((entry) => entry.label === 'Submit order' && entry.tag === 'button'));

  // Over the node budget: one count, no tree, no snapshot.
  const large = await web({ action: 'start', url: site.url('/big.html') });
  assert.equal(large.title, 'Big', JSON.stringify(large).slice(0, 500));
  assert.ok(large.tools.length >= 1);
  assert.equal(large.lines, undefined);
  for (const tool of large.tools) assert.equal(tool.ax_node_id, undefined, JSON.stringify(tool));

  // A confirm that is open blocks the page: the scan answers at once.
  const confirmStart = await web({ action: 'start', url: site.url('/confirm.html') });
  assert.equal(confirmStart.error, undefined, JSON.stringify(confirmStart));
  release();
  await asking;
  // The dialog's event reaches vexa a moment after the request; a scan that
  // went into the page before it waits out its calls, and the next one sees it.
  await sleep(500);
  const scan = async () => {
    const result = await client.callTool({ name: 'web', arguments: { action: 'scan', element: 'button', purpose: 'delete' } },
      undefined, { timeout: 180_000 });
    return JSON.parse(result.content[0].text);
  };
  let blocked = await scan();
  if (!blocked.pending_dialog) blocked = await scan();
  assert.deepEqual(Object.keys(blocked).sort(),
    ['element_count', 'elements', 'hint', 'pending_dialog', 'title', 'toolCount', 'tools', 'url'], JSON.stringify(blocked));
  assert.equal(blocked.pending_dialog.type, 'confirm');
  assert.equal(blocked.pending_dialog.message, 'Delete everything?');
  assert.match(blocked.hint, /^A native JS confirm is open and blocking the page\. Call `web/);
  assert.deepEqual(blocked.tools, []);
  const answered = await web({ action: 'dialog', decision: 'dismiss' });
  assert.equal(answered.error, undefined, JSON.stringify(answered));

  // One record per scan: a private folder of private files, named by the
  // time and the host, without what the user typed.
  const folder = path.join(home.home, '.vexa/scan-shadow-logs');
  const records = () => readdirSync(folder).filter((name) => !name.startsWith('.'));
  await waitFor(() => { try { return records().length >= 4; } catch { return false; } }, 'four shadow records', 60_000);
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  for (const name of records()) {
    assert.match(name, /^\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z-127\.0\.0\.1\.json$/);
    const file = path.join(folder, name);
    assert.equal(statSync(file).mode & 0o777, 0o600, name);
    const text = readFileSync(file, 'utf8');
    assert.ok(!text.includes(card) && !text.includes(card.replaceAll(' ', '')), `${name} keeps the card number`);
    const record = JSON.parse(text);
    for (const key of ['ts', 'url', 'title', 'node_count', 'scan_response']) assert.ok(key in record, `${name}: ${key}`);
    if (record.title === 'Big') {
      assert.equal(record.skipped, 'too_big');
      assert.equal(record.ax_tree, undefined);
    } else {
      assert.ok(Array.isArray(record.ax_tree) && record.ax_tree.length > 0, name);
      assert.ok(Number.isInteger(record.dom_snapshot_ms), name);
      assert.ok(record.dom_snapshot.attrs_count > 0, name);
    }
  }
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  // The browser outlives the server for a moment, still writing its profile.
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  release?.();
  await site.close();
  // Its helper processes may still be writing the profile for a moment.
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
