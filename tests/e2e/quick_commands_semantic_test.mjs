// The command search of the real vexa ranked by meaning: a tiny generated
// embedding model in the private HOME's model folder, the start-up backfill
// of the built-in commands, then "quick_commands search" through the
// reference SDK client.
//   node quick_commands_semantic_test.mjs <vexa> <model folder>
import { cpSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, privateLog, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';

const [vexaProgram, modelFolder] = process.argv.slice(2);
const home = privateHome('vexa-semantic-');
let vexa = null;
let client = null;

const vexaLog = privateLog(home);
const logSinceStart = vexaLog.fromNow();

await runTest('quick commands semantic search', async () => {
  const support = path.join(home.home, '.local/share/Vexa');
  mkdirSync(path.join(support, 'models'), { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(support, 'models/embedding_gemma'), { recursive: true });

  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-semantic-search-test');
  const backfilled = /\[intent-embed\] Backfilled \d+ embeddings \(catalog=\d+ orphan=14\)/;
  const cached = /\[intent-router\] Cached 215 strategy embeddings/;
  await waitFor(() => backfilled.test(logSinceStart()) && cached.test(logSinceStart()),
    'the embedding backfill and the intent phrases', 90_000);

  const quick = (args) => callJson(client, 'quick_commands', args);
  const checkRanked = (found, count) => {
    assert.equal(found.matches, count, JSON.stringify(found));
    assert.equal(found.commands.length, count);
    for (const command of found.commands) {
      assert.equal(typeof command.score, 'number', JSON.stringify(command));
      assert.ok(!('executable' in command), JSON.stringify(command));
    }
    const scores = found.commands.map((c) => c.score);
    assert.deepEqual(scores, [...scores].sort((a, b) => b - a), 'best first');
  };

  checkRanked(await quick({ action: 'search', query: 'remind me to call mom tomorrow' }), 5);
  checkRanked(await quick({ action: 'search' }), 5);
  const fileOps = await quick({ action: 'search', query: 'how big is this file', app: 'FileOps' });
  checkRanked(fileOps, 4);
  assert.deepEqual(fileOps.commands.map((c) => c.command).sort(),
    ['GetFileInfoIntent', 'GetFileSizeIntent', 'OpenFileIntent', 'TrashFileIntent']);
  for (const command of fileOps.commands) assert.equal(command.app, 'FileOps');
  assert.equal(fileOps.commands.find((c) => c.command === 'GetFileSizeIntent').title, 'Get File Size');
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
