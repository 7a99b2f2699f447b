// "describe_screen" through the real vexa in a private HOME: with neither a
// session nor the browser it has nothing to describe; on its own headless
// Chromium showing a loopback page of large lines, it reads them back in
// reading order from the page's screenshot.
//   node web_describe_screen_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-describe-');

// Drawn in an order that is not the reading order: the right-hand word of
// the first row comes first in the document.
const lines = ['Quarterly Report', 'Revenue grew steadily', 'Customers renewed early', 'Support tickets fell'];
const page = `<!doctype html><title>Report</title>
<style>body { margin: 0; background: #fff; font: 44px "DejaVu Sans", sans-serif; color: #000; }
p { position: absolute; left: 40px; margin: 0; white-space: nowrap; }</style>
<p style="top: 150px">${lines[1]}</p>
<p style="top: 30px">${lines[0]}</p>
<p style="top: 270px">${lines[2]}</p>
<p style="top: 390px">${lines[3]}</p>`;

let server = null;
let site = null;
await runTest('describe_screen over MCP', async () => {
  site = await fixtureSite({ '/report.html': page });
  server = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-describe-test');

  assert.deepEqual(await callJson(client, 'describe_screen', {}), { error: 'no active session' });

  const started = await callJson(client, 'web', { action: 'start', url: site.url('/report.html') });
  assert.ok(!started.error, JSON.stringify(started));

  const described = await callJson(client, 'describe_screen', {});
  assert.ok(!described.error, JSON.stringify(described));
  assert.deepEqual(described.ocr_top_lines, lines, JSON.stringify(described));
  assert.deepEqual(described.image_tags, []);
  assert.equal(described.image_width, undefined);
  assert.equal(described.image_height, undefined);
  assert.equal(typeof described.app, 'string');
  assert.ok(described.summary.startsWith(described.app), described.summary);
  assert.ok(described.summary.includes(`on screen: ${lines.slice(0, 3).join(' \u00b7 ')}`), described.summary);
  assert.ok(!described.summary.includes('looks like'), described.summary);
  for (const key of Object.keys(described))
    assert.ok(['summary', 'app', 'bundle_id', 'window_title', 'ocr_top_lines', 'image_tags', 'salient_region'].includes(key), key);
  await client.close();
}, async () => {
  await server?.stop();
  await site?.close();
  home.remove();
});
