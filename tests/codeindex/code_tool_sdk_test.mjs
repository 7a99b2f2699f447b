// The "code" tool through a real MCP client (the reference SDK): index a
// folder, poll the status, then search with one query and with a batch.
//   node code_tool_sdk_test.mjs <server program> <folder to index>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const sdk = path.join(process.env.VEXA_NPM_CACHE, 'mcp-client/node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

const token = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
const folder = process.argv[3];
// A private home, so the index file never lands in a real user's folders.
const home = mkdtempSync(path.join(tmpdir(), 'vexa-code-sdk-'));
const server = spawn(process.argv[2], [token, path.join(home, 'vexa.log')], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share') },
});
const port = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (chunk) => {
    out += chunk;
    const m = out.match(/port (\d+)/);
    if (m) resolve(Number(m[1]));
  });
  server.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
});

// A result that is only an error arrives as its text, marked as an error.
const code = async (client, args) => {
  const result = await client.callTool({ name: 'code', arguments: args });
  const text = result.content[0].text;
  return result.isError ? { error: text.replace(/^Error: /, '') } : JSON.parse(text);
};

let failed = false;
try {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'vexa-code-test', version: '1.0.0' });
  await client.connect(transport);

  assert.deepEqual(await code(client, { action: 'search', query: 'anything' }), {
    error: 'no index available — run `code { action: "index", path: "...", name: "..." }` first',
  });

  const queued = await code(client, { action: 'index', path: folder, name: 'poly' });
  assert.equal(queued.queued, true, JSON.stringify(queued));
  assert.equal(queued.message, `Indexing poly at ${folder} — poll status to see progress`);

  let status;
  for (let i = 0; i < 200; i++) {
    status = await code(client, { action: 'status' });
    if (status.background_indexing.status !== 'indexing') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(status.background_indexing.status, 'completed', JSON.stringify(status));
  assert.equal(status.projects[0].project, 'poly');
  assert.equal(status.projects[0].path, folder);

  const single = await code(client, { action: 'search', query: 'apply tax', top_k: 1 });
  assert.equal(single.query, 'apply tax');
  assert.equal(single.count, 1);
  assert.equal(single.results[0].symbol, 'Invoice.apply_tax');
  assert.equal(single.results[0].file, 'ruby/invoice.rb');
  assert.equal(single.results[0].project_path, folder);
  assert.equal(single.results[0].matched_queries, undefined);

  const batch = await code(client, {
    action: 'search', queries: ['record deposit', '', 'shuffle songs'], top_k: 2.7, project: 'poly',
  });
  assert.deepEqual(batch.queries, ['record deposit', 'shuffle songs']);
  const bySymbol = Object.fromEntries(batch.results.map((r) => [r.symbol, r]));
  assert.deepEqual(bySymbol['Ledger::record_deposit'].matched_queries, [0]);
  assert.equal(bySymbol['Ledger::record_deposit'].doc, 'Records a deposit into an account.');
  assert.match(bySymbol['Ledger::record_deposit'].body, /^pub fn record_deposit/);
  assert.deepEqual(bySymbol['Playlist.shuffleSongs'].matched_queries, [1]);
  assert.ok(batch.count <= 4);
  for (let i = 1; i < batch.results.length; i++)
    assert.ok(batch.results[i - 1].score >= batch.results[i].score);

  assert.deepEqual(await code(client, { action: 'rebuild' }), {
    error: "code: unknown action 'rebuild' — use 'index', 'search', or 'status'",
  });

  await client.close();
  console.log('code tool sdk client: 1 passed, 0 failed');
} catch (error) {
  failed = true;
  console.error(error);
  console.log('code tool sdk client: 0 passed, 1 failed');
} finally {
  server.stdin.end();
  server.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
