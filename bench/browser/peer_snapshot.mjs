// The snapshot step (or the screenshot step) of the other browser MCP
// servers on one page, for the page summary and the page reading
// benchmarks: each server runs its own headless Chromium with a fresh
// profile, loads the page, and answers the step's tool `rounds` times after
// one warm-up. Prints one JSON line per server:
//   {"peer", "ms": [...], "chars"} or {"peer", "skipped": reason}
//   node peer_snapshot.mjs <chromium> <url> <rounds> [snapshot|screenshot]
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Client, loadSdk } from '../../tests/support/mcp_client.mjs';

const { StdioClientTransport } = await loadSdk('client/stdio.js');
const [chromium, url, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 10);
const step = process.argv[5] ?? 'snapshot';
const peers = path.join(process.env.VEXA_NPM_CACHE, 'browser-peers/node_modules');

function servers(profile) {
  return [
    {
      name: 'chrome-devtools-mcp',
      program: path.join(peers, 'chrome-devtools-mcp/out/Default/gen/src/bin/chrome-devtools-mcp.js'),
      args: ['--headless', '--executablePath', chromium, '--userDataDir', profile, '--no-usage-statistics',
        '--no-performance-crux', ...(process.getuid() === 0 ? ['--chromeArg=--no-sandbox'] : [])],
      env: { CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: '1', CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS: '1' },
      pages: 'list_pages',
      navigate: ['navigate_page', { type: 'url', url }],
      snapshot: ['take_snapshot', {}],
      screenshot: ['take_screenshot', { format: 'png' }],
    },
    {
      name: '@playwright/mcp',
      program: path.join(peers, '@playwright/mcp/cli.js'),
      args: ['--headless', '--executable-path', chromium, '--no-sandbox', '--user-data-dir', profile,
        '--output-dir', path.join(profile, 'output')],
      env: { PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
      navigate: ['browser_navigate', { url }],
      snapshot: ['browser_snapshot', {}],
      screenshot: ['browser_take_screenshot', { type: 'png' }],
    },
  ];
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
// A screenshot's size is its image's Base64 text.
const charsOf = (result) => (step === 'screenshot'
  ? result.content.filter((c) => c.type === 'image').reduce((n, c) => n + c.data.length, 0)
  : textOf(result).length);

for (let k = 0; k < 2; ++k) {
  const profile = mkdtempSync(path.join(tmpdir(), 'vexa-peer-profile-'));
  const server = servers(profile)[k];
  server.peer = `${server.name} ${server[step][0]}`;
  if (!existsSync(server.program)) {
    console.log(JSON.stringify({ peer: server.peer, skipped: 'not installed' }));
    rmSync(profile, { recursive: true, force: true });
    continue;
  }
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [server.program, ...server.args],
    env: { ...process.env, ...server.env },
    stderr: 'ignore',
  });
  const client = new Client({ name: 'vexa-page-summary-bench', version: '1.0.0' });
  try {
    await client.connect(transport);
    // A server that routes by page takes each page tool with its page's id.
    let page = {};
    const call = async (name, args, options) => {
      const result = await client.callTool({ name, arguments: { ...page, ...args } }, undefined, options);
      if (result.isError) throw new Error(`${name}: ${textOf(result).slice(0, 300)}`);
      return result;
    };
    if (server.pages) {
      const id = textOf(await call(server.pages, {})).match(/^\s*(?:Page\s*)?(\d+)\s*[:.]/m);
      if (!id) throw new Error('no page id');
      page = { pageId: Number(id[1]) };
    }
    await call(server.navigate[0], server.navigate[1], { timeout: 120_000 });
    let chars = charsOf(await call(server[step][0], server[step][1]));
    const ms = [];
    for (let i = 0; i < rounds; ++i) {
      const t0 = performance.now();
      const result = await call(server[step][0], server[step][1]);
      ms.push(performance.now() - t0);
      chars = charsOf(result);
    }
    console.log(JSON.stringify({ peer: server.peer, ms, chars }));
  } catch (error) {
    console.log(JSON.stringify({ peer: server.peer, skipped: String(error.message ?? error) }));
  } finally {
    await client.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  }
}
