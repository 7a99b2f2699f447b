// The code index of the real vexa over MCP: the tiny generated model in a
// private HOME, our polyglot fixture and a real tree we did not write (the
// system Python's "email" package) indexed, then a few searches whose top 5
// must stay those committed in testdata/expected_top5.json; indexing the
// same trees again reuses the cached vectors and changes no answer.
//   node code_index_vexa_test.mjs <vexa> <model folder> <polyglot folder>
// With VEXA_RECORD_EXPECTATION=1 it writes the expectation instead.
import { cpSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';

const [vexaProgram, modelFolder, polyglot] = process.argv.slice(2);
const expectationPath = path.join(path.dirname(fileURLToPath(import.meta.url)), 'testdata/expected_top5.json');
// Debian 12's own Python, which scripts/install-deps installs.
const emailPackage = '/usr/lib/python3.11/email';
const queries = ['parse an email message from a file', 'encode header with charset', 'record a deposit',
  'shuffle the songs of a playlist', 'quoted printable decoding'];
const home = privateHome('vexa-codeindex-');
let vexa = null;
let client = null;

await runTest('code index through vexa', async () => {
  const support = path.join(home.home, '.local/share/Vexa');
  mkdirSync(path.join(support, 'models'), { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(support, 'models/embedding_gemma'), { recursive: true });
  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-codeindex-test');
  const code = (args) => callJson(client, 'code', args);

  const index = async (folder, name) => {
    // The embedder is ready some moments after start.
    await waitFor(async () => (await code({ action: 'index', path: folder, name })).queued, `indexing ${name} to start`,
                  60_000);
    let status;
    await waitFor(async () => {
      status = await code({ action: 'status' });
      return status.background_indexing.status !== 'indexing';
    }, `indexing ${name} to end`, 300_000);
    assert.equal(status.background_indexing.status, 'completed', JSON.stringify(status));
    return status;
  };
  const answers = async () => {
    const out = {};
    for (const query of queries) {
      const found = await code({ action: 'search', query, top_k: 5 });
      out[query] = found.results.map((r) => ({ symbol: r.symbol, file: r.file, line: r.line, project: r.project,
        score: r.score }));
    }
    return out;
  };
  const same = (actual, expected, what) => {
    for (const query of queries) {
      assert.deepEqual(actual[query].map(({ score, ...hit }) => hit), expected[query].map(({ score, ...hit }) => hit),
                       `${what}: ${query}`);
      actual[query].forEach((hit, i) => assert.ok(Math.abs(hit.score - expected[query][i].score) < 1e-5,
                                                  `${what}: ${query}: score of ${hit.symbol}`));
    }
  };

  await index(polyglot, 'poly');
  const status = await index(emailPackage, 'email');
  assert.ok(status.total_symbols > 300, JSON.stringify(status));
  const first = await answers();
  if (process.env.VEXA_RECORD_EXPECTATION === '1') {
    writeFileSync(expectationPath, JSON.stringify(first, null, 1) + '\n');
    return;
  }
  same(first, JSON.parse(readFileSync(expectationPath, 'utf8')), 'first index');

  const cache = path.join(support, 'code_index.cache');
  assert.equal(statSync(cache).mode & 0o777, 0o600);
  await index(emailPackage, 'email');
  same(await answers(), first, 'indexed again from the cache');
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
