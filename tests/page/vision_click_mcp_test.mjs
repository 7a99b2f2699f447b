// Clicking what the screen shows, as an agent does through the real vexa and
// the reference SDK client, with the server's own Tesseract and no embedding
// model, so the phrase is matched word for word: a dry run on a button, text
// drawn on an inert canvas, a phrase the screen does not show, and the button
// for real. The fixture's listeners record every press, release and click.
//   node vision_click_mcp_test.mjs <vexa> <fixture folder>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, fixtures] = process.argv.slice(2);
const home = privateHome('vexa-vision-click-');
const vexaLog = privateLog(home);
const site = await fixtureSite({ '/vision.html': readFileSync(path.join(fixtures, 'vision.html'), 'utf8') });

let vexa = null;
let client = null;
await runTest('vision click over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-vision-click-test');
  // Recognition on a machine busy with other work can outlast the client's default minute.
  const web = async (args) => {
    const raw = await client.callTool({ name: 'web', arguments: args }, undefined, { timeout: 180_000 });
    const text = raw.content[0].text;
    if (raw.isError) {
      const error = text.replace(/^Error: /, '');
      return { isError: true, ...(error.startsWith('{') ? JSON.parse(error) : { error }) };
    }
    return JSON.parse(text);
  };
  const read = async (code) => (await web({ action: 'evaluate', code })).result;
  const log = vexaLog.fromNow();

  const started = await web({ action: 'start', url: site.url('/vision.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));

  // A dry run names the element behind the text and sends nothing.
  const dry = await web({ action: 'vision_click', search_phrase: 'Publish draft', dry_run: true });
  assert.equal(dry.status, 'dry_run', JSON.stringify(dry));
  assert.equal(dry.click_path, 'dom_validated');
  assert.equal(dry.matched, 'Publish draft');
  assert.equal(dry.confidence, '1.000');
  assert.equal(dry.element.tag, 'BUTTON', JSON.stringify(dry));
  assert.equal(dry.element.id, 'publish');
  assert.ok(Number.isInteger(dry.x) && Number.isInteger(dry.y), JSON.stringify(dry));
  assert.equal(dry.alternatives, undefined, 'word matching yields one candidate');
  assert.deepEqual(await read('events'), []);
  assert.equal(await read('document.title'), 'Vision');

  // Text drawn on a canvas with no listener: the pixel is clicked and nothing changes.
  const inert = await web({ action: 'vision_click', goal: 'Quarterly chart' });
  assert.equal(inert.isError, true, JSON.stringify(inert));
  assert.equal(inert.status, 'no_effect', JSON.stringify(inert));
  assert.equal(inert.click_path, 'pixel_fallback');
  assert.equal(inert.point_tag, 'CANVAS');
  assert.equal(inert.error, `pixel click at (${inert.x},${inert.y}) dispatched but DOM fingerprint unchanged — OCR hit `
    + 'had no interactive DOM ancestor and the click landed on nothing. Try `click_by_text { text: \'<aria-label>\' }` '
    + 'or re-scan for a tool-backed target.');
  assert.deepEqual((await read('events')).map((event) => event[1]), ['inert', 'inert', 'inert']);

  // A phrase the screen does not show.
  const missing = await web({ action: 'vision_click', search_phrase: 'Sycamore leaves', near_text: 'Sidebar notes' });
  assert.equal(missing.error, "no match for 'Sycamore leaves'", JSON.stringify(missing));
  assert.ok(missing.visible_text.includes('Publish draft'), JSON.stringify(missing));
  assert.ok(missing.visible_text.length <= 15);
  assert.equal(missing.near_text_info, undefined);
  assert.match(missing.hint, /^OCR found no text matching 'Sycamore leaves'\. Icon-only buttons/);

  // The button for real: its handler runs.
  const clicked = await web({ action: 'vision_click', search_phrase: 'Publish draft' });
  assert.equal(clicked.status, 'clicked', JSON.stringify(clicked));
  assert.equal(clicked.click_path, 'dom_validated');
  await waitFor(async () => (await read('document.title')) === 'Published', 'the button\'s handler', 15_000);
  assert.deepEqual((await read('events')).slice(3).map((event) => event.slice(0, 2)),
    [['mousedown', 'publish'], ['mouseup', 'publish'], ['click', 'publish']]);

  const lines = log();
  assert.match(lines, /\[cdp-bridge\] Vision click: 'Publish draft' → 'Publish draft' at \(\d+,\d+\) score=1\.000 path=dom_validated/);
  assert.match(lines, /\[cdp-bridge\] Vision click: 'Quarterly chart' → 'Quarterly chart' at \(\d+,\d+\) score=1\.000 path=pixel_fallback/);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
