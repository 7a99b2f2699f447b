// "tabs" of vexa's web tool against chrome-devtools-mcp's "list_pages", each
// with 20 pages open in its own headless system Chromium, both through the
// reference SDK client in the same run; medians of many calls.
//   node tabs_bench.mjs <vexa> [calls]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { callJson, connectClient, httpTransport, loadSdk, privateHome, startVexa, vexaPort } from '../../tests/support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../../tests/support/web_fixture.mjs';

const [vexaProgram, calls = '200'] = process.argv.slice(2);
const count = Number(calls);
const pageCount = 20;
const { StdioClientTransport } = await loadSdk('client/stdio.js');
const peer = path.join(process.env.VEXA_NPM_CACHE,
  'browser-peers/node_modules/chrome-devtools-mcp/out/Default/gen/src/bin/chrome-devtools-mcp.js');

const pages = {};
for (let i = 0; i < pageCount; i++) pages[`/p${i}.html`] = `<title>Page ${i}</title><p>${i}</p>`;
const site = await fixtureSite(pages);
const urls = Object.keys(pages).map((p) => site.url(p));

async function medianOf(call) {
  for (let i = 0; i < 10; i++) await call();
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await call();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const home = privateHome('vexa-tabs-bench-');
const chromium = closedNetworkChromium(home);
const vexa = await startVexa(vexaProgram, home, chromium.env);
let ours, theirs;
try {
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'bench');
  await callJson(client, 'web', { action: 'start', url: urls[0] });
  for (const url of urls.slice(1)) await callJson(client, 'web', { action: 'start', url, new_tab: true });
  const listed = await callJson(client, 'web', { action: 'tabs' });
  if (listed.count < pageCount) throw new Error(`vexa lists ${listed.count} tabs`);
  ours = await medianOf(() => callJson(client, 'web', { action: 'tabs' }));
  await client.close();
} finally {
  await vexa.stop();
}

const transport = new StdioClientTransport({
  command: process.execPath,
  args: [peer, '--headless', '--executablePath', chromium.executable,
    '--userDataDir', mkdtempSync(path.join(tmpdir(), 'cdm-profile-')), '--no-usage-statistics', '--no-performance-crux',
    // Chromium's sandbox refuses to run as root, as vexa's launcher knows.
    ...(process.getuid() === 0 ? ['--chromeArg=--no-sandbox'] : [])],
  env: { ...process.env, CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: '1', CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS: '1' },
  stderr: 'ignore',
});
const { Client } = await loadSdk('client/index.js');
const peerClient = new Client({ name: 'bench', version: '1.0.0' });
await peerClient.connect(transport);
try {
  for (const url of urls) await peerClient.callTool({ name: 'new_page', arguments: { url } });
  const listed = await peerClient.callTool({ name: 'list_pages', arguments: {} });
  const shown = (listed.content[0].text.match(/127\.0\.0\.1/g) ?? []).length;
  if (shown < pageCount) throw new Error(`chrome-devtools-mcp lists ${shown} pages`);
  theirs = await medianOf(() => peerClient.callTool({ name: 'list_pages', arguments: {} }));
} finally {
  await peerClient.close();
  await site.close();
  home.remove();
}

console.log(`tabs with ${pageCount} pages, median of ${count} calls`);
console.log(`  vexa web tabs:                  ${ours.toFixed(2)} ms`);
console.log(`  chrome-devtools-mcp list_pages: ${theirs.toFixed(2)} ms`);
console.log(`  ratio (vexa / chrome-devtools-mcp): ${(ours / theirs).toFixed(2)}`);
