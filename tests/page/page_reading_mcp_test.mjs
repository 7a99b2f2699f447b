// Reading what a page shows, as an agent does through the real vexa and the
// reference SDK client: lines drawn on canvases read back from the
// screenshot, a drill into a control the scan named, the screenshot as an
// image, the description of the viewport and the recognition coverage; on
// our fixtures and on a page of Debian's documentation we did not write.
//   node page_reading_mcp_test.mjs <vexa>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-page-reading-');

// Each line on a canvas of its own inside a DIV of the canvas's size.
const canvasLines = ['Harbour lights at dusk', 'Seven ferries leave at noon', 'Tickets cost four pounds',
  'The pier closes in winter', 'Fish market opens early', 'Lighthouse tours on Sunday'];
const harbour = `<!doctype html><title>Drawn</title><body style="margin:0;background:#fff"><script>
for (const text of ${JSON.stringify(canvasLines)}) {
  const div = document.createElement('div');
  div.style.cssText = 'width:640px;height:48px';
  const canvas = document.createElement('canvas');
  canvas.width = 640; canvas.height = 48; canvas.style.display = 'block';
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff'; g.fillRect(0, 0, 640, 48);
  g.fillStyle = '#000'; g.font = '28px DejaVu Sans'; g.fillText(text, 12, 34);
  div.append(canvas); document.body.append(div);
}</script>`;
const shop = `<!doctype html><title>Shop</title>
<nav aria-label="Site"><a href="#home">Home page</a> <a href="#cart">Your basket</a></nav>
<main><h1>Garden tools for every season</h1>
<p>Our spades are forged from a single piece of steel and last for decades.</p>
<button>Add the spade to the basket</button></main>`;

// Debian's own documentation of a program, as its package ships it.
const docs = '/usr/share/doc/todoman/html';
const fromDocs = (request, response) => {
  const relative = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).replace(/^\/docs\//, '');
  const file = path.join(docs, path.normalize(relative));
  const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png' };
  try {
    if (!file.startsWith(docs + '/')) throw new Error('outside');
    const body = readFileSync(file);
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404, { 'content-type': 'text/plain' });
    response.end('missing');
  }
};
const site = await fixtureSite({ '/harbour.html': harbour, '/shop.html': shop });
const docsSite = await fixtureSite(new Proxy({}, { get: () => fromDocs }));

const shadowKeys = ['attr_count', 'ax_interactive_count', 'ax_interactive_density_per_Mpx', 'ax_name_count',
  'dom_run_count', 'dom_run_density_per_Mpx', 'known_union_count', 'mapping', 'novel', 'novel_count', 'ocr_count',
  'overlap', 'timings_ms'];

let vexa = null;
let client = null;
await runTest('page reading over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-reading-test');
  // Recognition on a machine busy with other work can outlast the client's default minute.
  const web = async (args) => {
    const raw = await client.callTool({ name: 'web', arguments: args }, undefined, { timeout: 180_000 });
    const text = raw.content[0].text;
    if (raw.isError) {
      const error = text.replace(/^Error: /, '');
      return error.startsWith('{') ? JSON.parse(error) : { error };
    }
    return JSON.parse(text);
  };

  // Lines only the pixels carry, placed on the DIVs that hold their canvases.
  const started = await web({ action: 'start', url: site.url('/harbour.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const read = await web({ action: 'read' });
  assert.deepEqual(read.lines.map((line) => line.text), canvasLines, JSON.stringify(read));
  assert.equal(read.line_count, canvasLines.length);
  assert.equal(read.container_id, undefined);
  for (const line of read.lines) {
    assert.equal(line.source, 'ocr', JSON.stringify(line));
    assert.match(line.breadcrumb, /(^| > )div$/, JSON.stringify(line));
  }

  // The description reads the same canvases; the image only on a Boolean true.
  const described = await web({ action: 'describe' });
  assert.deepEqual(described.ocr_spans.map((span) => span.text), canvasLines, JSON.stringify(described));
  for (const span of described.ocr_spans) {
    assert.ok(span.confidence > 0 && span.confidence <= 1, JSON.stringify(span));
    for (const side of ['x', 'y', 'w', 'h']) assert.ok(Number.isInteger(span.bbox[side]), JSON.stringify(span));
  }
  assert.deepEqual(Object.keys(described.timing_ms).sort(), ['ocr', 'screenshot', 'total']);
  for (const ms of Object.values(described.timing_ms)) assert.ok(Number.isInteger(ms), JSON.stringify(described));
  assert.equal(described.url, site.url('/harbour.html'));
  assert.equal(described.title, 'Drawn');
  assert.equal(described.viewport.dpr, 1, JSON.stringify(described.viewport));
  assert.ok(described.viewport.w > 0 && described.viewport.h > 0, JSON.stringify(described.viewport));
  assert.ok(described.image_bytes > 0);
  assert.equal(described.image_png_base64, undefined);
  assert.equal((await web({ action: 'describe', include_image: 'true' })).image_png_base64, undefined);
  const withImage = await web({ action: 'describe', include_image: true });
  assert.equal(Buffer.from(withImage.image_png_base64, 'base64').subarray(1, 4).toString(), 'PNG');

  // The coverage: every canvas line novel, on a DIV.
  const shadow = await web({ action: 'ocr_shadow' });
  assert.deepEqual(Object.keys(shadow).sort(), shadowKeys, JSON.stringify(shadow));
  assert.deepEqual(shadow.novel.map((entry) => entry.text), canvasLines, JSON.stringify(shadow));
  assert.equal(shadow.overlap + shadow.novel_count, shadow.ocr_count);
  assert.equal(shadow.mapping.novel_on_leaf, canvasLines.length, JSON.stringify(shadow.mapping));
  assert.deepEqual(shadow.mapping.leaf_tag_hits, { DIV: canvasLines.length });
  assert.equal(shadow.mapping.canvas_count, canvasLines.length);
  for (const ms of Object.values(shadow.timings_ms)) assert.ok(Number.isInteger(ms), JSON.stringify(shadow));

  // The screenshot is image content.
  const shot = await client.callTool({ name: 'web', arguments: { action: 'screenshot' } }, undefined, { timeout: 180_000 });
  assert.equal(shot.isError, undefined, JSON.stringify(shot).slice(0, 300));
  assert.equal(shot.content[0].type, 'image');
  assert.equal(shot.content[0].mimeType, 'image/png');
  assert.equal(Buffer.from(shot.content[0].data, 'base64').subarray(1, 4).toString(), 'PNG');

  // A drill into the control the scan named by its accessibility node.
  const scanned = await web({ action: 'start', url: site.url('/shop.html') });
  const button = scanned.tools.find((tool) => tool.label === 'Add the spade to the basket');
  assert.ok(button?.ax_node_id, JSON.stringify(scanned));
  const drilled = await web({ action: 'drill', container_id: button.ax_node_id });
  assert.equal(drilled.container_id, button.ax_node_id, JSON.stringify(drilled));
  assert.equal(drilled.item_count, 1, JSON.stringify(drilled));
  const [item] = drilled.items;
  assert.deepEqual([item.role, item.label, item.description],
    ['button', 'Add the spade to the basket', 'Click "Add the spade to the basket" button'], JSON.stringify(item));
  assert.deepEqual(await web({ action: 'drill', container_id: '987654321' }), {
    container_id: '987654321', items: [],
    hint: 'container_id not found or subtree has no named interactives. Re-scan to get fresh containers[] and retry.',
  });
  const shopRead = await web({ action: 'read', top_k: 2 });
  assert.deepEqual(shopRead.lines.map((line) => [line.text, line.source]), [
    ['Garden tools for every season', 'ax'],
    ['Our spades are forged from a single piece of steel and last for decades.', 'ax']], JSON.stringify(shopRead));

  // A page we did not write: its text is the page's own, so what the
  // screenshot shows is mostly known.
  const manual = await web({ action: 'start', url: docsSite.url('/docs/usage.html') });
  assert.equal(manual.error, undefined, JSON.stringify(manual).slice(0, 500));
  const manualRead = await web({ action: 'read', top_k: 5 });
  assert.equal(manualRead.line_count, 5, JSON.stringify(manualRead));
  assert.ok(manualRead.lines.every((line) => line.source !== 'ocr'), JSON.stringify(manualRead));
  const link = manual.tools.find((tool) => tool.ax_node_id && tool.type === 'link');
  assert.ok(link, JSON.stringify(manual.tools).slice(0, 500));
  const linkDrill = await web({ action: 'drill', container_id: link.ax_node_id });
  assert.equal(linkDrill.items?.[0]?.role, 'link', JSON.stringify(linkDrill));
  const manualShadow = await web({ action: 'ocr_shadow' });
  assert.ok(manualShadow.ocr_count >= 5, JSON.stringify(manualShadow).slice(0, 500));
  assert.ok(manualShadow.overlap > manualShadow.novel_count, JSON.stringify(manualShadow).slice(0, 1500));
  assert.ok(manualShadow.dom_run_count > 20 && manualShadow.ax_interactive_count > 10, JSON.stringify(manualShadow));
  const manualDescribed = await web({ action: 'describe' });
  assert.ok(manualDescribed.ocr_spans.some((span) => /Usage/.test(span.text)), JSON.stringify(manualDescribed));
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  await docsSite.close();
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
