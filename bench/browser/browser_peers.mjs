// The other MCP servers that drive a browser (pinned in
// scripts/npm/browser-peers), as the benchmarks start and call them: each on
// a given Chromium, headless, with a profile of its own; and the scenario
// page they are all measured on.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client, loadSdk } from '../../tests/support/mcp_client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const installed = () => path.join(process.env.VEXA_NPM_CACHE ?? '', 'browser-peers/node_modules');

// The order form with 200 links and a 100-row table that the C++ benchmarks
// serve too.
export const scenarioPage = () => readFileSync(path.join(here, '../../browser/testing/testdata/scenario_page.html'), 'utf8');

export const textOf = (result) => (result.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');
export const hasImage = (result) => (result.content ?? []).some((c) => c.type === 'image' && c.mimeType === 'image/png');

// Each server with its tools for the scenario's steps. `ref(role, label)`
// finds an element's reference in its snapshot; `click` and `type` take it.
export function browserPeers(chromium, profile) {
  const root = process.getuid() === 0;
  return [
    {
      name: 'chrome-devtools-mcp',
      program: path.join(installed(), 'chrome-devtools-mcp/out/Default/gen/src/bin/chrome-devtools-mcp.js'),
      args: ['--headless', '--executablePath', chromium, '--userDataDir', profile, '--no-usage-statistics',
        '--no-performance-crux', ...(root ? ['--chromeArg=--no-sandbox'] : [])],
      env: { CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: '1', CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS: '1' },
      pages: 'list_pages',
      navigate: (url) => ['navigate_page', { type: 'url', url }],
      snapshot: ['take_snapshot', {}],
      screenshot: ['take_screenshot', { format: 'png' }],
      ref: (role, label) => new RegExp(`uid=(\\S+) ${role} "${label}"`),
      click: (uid) => ['click', { uid }],
      type: (uid, value) => ['fill', { uid, value }],
      evaluate: (fn) => ['evaluate_script', { function: fn }],
    },
    {
      name: '@playwright/mcp',
      program: path.join(installed(), '@playwright/mcp/cli.js'),
      args: ['--headless', '--executable-path', chromium, '--no-sandbox', '--user-data-dir', profile,
        '--output-dir', path.join(profile, 'output')],
      env: { PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
      navigate: (url) => ['browser_navigate', { url }],
      snapshot: ['browser_snapshot', {}],
      screenshot: ['browser_take_screenshot', { type: 'png' }],
      ref: (role, label) => new RegExp(`${role} "${label}"[^\\n]*\\[ref=([^\\]]+)\\]`),
      click: (ref) => ['browser_click', { element: 'Check availability button', target: ref }],
      type: (ref, text) => ['browser_type', { element: 'Full name field', target: ref, text }],
      evaluate: (fn) => ['browser_evaluate', { function: fn }],
    },
  ];
}

export const isInstalled = (server) => existsSync(server.program);

// A connected server: `call([tool, args])` answers the tool's result and
// throws on an error result; `close()` ends the server.
export async function connectPeer(server, clientName) {
  const { StdioClientTransport } = await loadSdk('client/stdio.js');
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [server.program, ...server.args],
    env: { ...process.env, ...server.env },
    stderr: 'ignore',
  });
  const client = new Client({ name: clientName, version: '1.0.0' });
  await client.connect(transport);
  // A server that routes by page takes each page tool with its page's id.
  let page = {};
  const call = async ([name, args], options) => {
    const result = await client.callTool({ name, arguments: { ...page, ...args } }, undefined, options);
    if (result.isError) throw new Error(`${server.name} ${name}: ${textOf(result).slice(0, 300)}`);
    return result;
  };
  const close = () => client.close().catch(() => {});
  try {
    if (server.pages) {
      const listed = textOf(await call([server.pages, {}]));
      const id = listed.match(/^\s*(?:Page\s*)?(\d+)\s*[:.]/m);
      if (!id) throw new Error(`${server.name}: no page id in ${listed.slice(0, 200)}`);
      page = { pageId: Number(id[1]) };
    }
  } catch (error) {
    await close();
    throw error;
  }
  return { call, close };
}

// The reference of the element with this role and label in a fresh snapshot.
export async function refOf(server, peer, role, label) {
  const snapshot = textOf(await peer.call(server.snapshot));
  const found = snapshot.match(server.ref(role, label));
  if (!found) throw new Error(`${server.name}: no ${role} "${label}" in the snapshot`);
  return found[1];
}

// The scenario's timed steps on a connected peer: navigate, snapshot, click
// "Check availability", type a name into "Full name", read the body's text,
// screenshot; each checked. `timed(lap, step, body)` times one step into the
// lap. Answers the snapshot's text.
export const scenarioStatus = 'Available: 3 in stock, ready to ship tomorrow';
export async function peerScenarioSteps(server, call, url, lap, timed) {
  await timed(lap, 'navigate', () => call(server.navigate(url)));
  const snapshot = textOf(await timed(lap, 'scan', () => call(server.snapshot)));
  const button = snapshot.match(server.ref('button', 'Check availability'));
  const field = snapshot.match(server.ref('textbox', 'Full name'));
  if (!button || !field) throw new Error(`${server.name}: no button or field in the snapshot`);
  await timed(lap, 'click', () => call(server.click(button[1])));
  await timed(lap, 'type', () => call(server.type(field[1], 'Ada Lovelace')));
  const text = textOf(await timed(lap, 'read', () => call(server.evaluate('() => document.body.innerText'))));
  if (!text.includes(scenarioStatus)) throw new Error(`${server.name}: the click did not change the status line`);
  const shot = await timed(lap, 'screenshot', () => call(server.screenshot));
  if (!hasImage(shot)) throw new Error(`${server.name}: screenshot without a PNG`);
  const value = textOf(await call(server.evaluate("() => document.getElementById('name').value")));
  if (!value.includes('Ada Lovelace')) throw new Error(`${server.name}: the field does not hold the text`);
  return snapshot;
}
