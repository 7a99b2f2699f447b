// The "code" tool through a real MCP client (the reference SDK): index a
// folder, poll the status, then search with one query and with a batch.
//   node code_tool_sdk_test.mjs <server program> <folder to index>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startTestServer } from '../support/mcp_client.mjs';

const token = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
const folder = process.argv[3];
const home = privateHome('vexa-code-sdk-');
const { port, stop } = await startTestServer(process.argv[2], token, home);
const code = (client, args) => callJson(client, 'code', args);

await runTest('code tool sdk client', async () => {
  const client = await connectClient(httpTransport(port, token), 'vexa-code-test');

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
}, () => { stop(); home.remove(); });
