// The real vexa in a private HOME, driven by the reference SDK client: the
// tool search with nothing to search, the research cache, and then, after a
// restart with the scripted server in extensions.json (and no embedding
// model, so words, verbs and containers alone score), the search over the
// extension's tools with its filters and hints.
//   node tool_search_sdk_test.mjs <vexa> <scripted server>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor } from '../support/mcp_client.mjs';

const [vexaProgram, scriptedServer] = process.argv.slice(2);
const home = privateHome('vexa-tool-search-');
const search = (client, args) => callJson(client, 'search_available_tools', args);
const narrow = 'If this is too narrow, remove filters or lower min_score slightly.';

let server = null;
await runTest('tool search over MCP', async () => {
  server = await startVexa(vexaProgram, home);
  let client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-tool-search-test');
  assert.deepEqual(await search(client, {}), { error: "missing 'query'" });
  assert.deepEqual(await search(client, { query: '' }), { error: "missing 'query'" });
  assert.deepEqual(await search(client, { query: 42 }), { error: "missing 'query'" });
  assert.deepEqual(await search(client, { query: 'open the door' }), { error: 'no tools available to search' });

  const saved = await callJson(client, 'research', { action: 'save', query: 'tool search', content: 'scores words and verbs' });
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  const found = await callJson(client, 'research', { action: 'search', query: 'verbs', top_k: 7.5 });
  assert.equal(found.count, 1, JSON.stringify(found));
  assert.equal(found.results[0].content, 'scores words and verbs');
  const listed = await callJson(client, 'research', { action: 'list' });
  assert.deepEqual(listed.entries.map((e) => e.id), [saved.id]);
  assert.deepEqual(await callJson(client, 'research', { action: 'delete', id: String(saved.id) }), { error: "missing 'id'" });
  assert.deepEqual(await callJson(client, 'research', { action: 'delete', id: saved.id }), { status: 'deleted', id: saved.id });
  assert.deepEqual(await callJson(client, 'research', { action: 'search' }), { error: "missing 'query'" });
  assert.deepEqual(await callJson(client, 'research', {}),
    { error: "research: unknown action ''. Use save, search, list, or delete." });
  await client.close();
  await server.stop();

  mkdirSync(path.join(home.home, '.vexa'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(home.home, '.vexa/extensions.json'), JSON.stringify([
    { id: 'scripted', description: 'Scripted server.', command: 'node', args: [scriptedServer, 'lines'] },
  ]), { mode: 0o600 });
  server = await startVexa(vexaProgram, home);
  await waitFor(async () => {
    const probe = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-tool-search-probe');
    const ready = (probe.getInstructions() ?? '').includes('ext.scripted.cwd');
    await probe.close();
    return ready;
  }, 'the scripted extension to start', 60_000);
  client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-tool-search-test');

  // Both words in the tool's description: 0.75 · 1 + 0.25 · 0.
  assert.deepEqual(await search(client, { query: 'working folder' }), {
    query: 'working folder',
    results: [{ tool: 'ext.scripted.cwd', description: 'Reads the working folder' }],
    has_more: false,
    sources: ['extensions'],
    top_score: '0.750',
    refine_hint: narrow,
  });
  // Two tools read something; "top_k" 0 asks for one.
  const one = await search(client, { query: 'reads', top_k: 0 });
  assert.deepEqual(one.results.map((r) => r.tool), ['ext.scripted.cwd'], JSON.stringify(one));
  assert.equal(one.has_more, true);
  assert.equal(one.refine_hint, narrow);
  const huge = await search(client, { query: 'reads', top_k: 2 ** 40 });
  assert.deepEqual(huge.results.map((r) => r.tool), ['ext.scripted.cwd', 'ext.scripted.env'], JSON.stringify(huge));

  const specific = 'Try a more specific query or add container/tool_type filters.';
  const broaden = 'Try broadening the query or removing filters.';
  for (const [args, hint] of [
    [{ min_score: 1.21 }, specific],
    [{ min_score: 2, container: '  ' }, broaden],
    [{ min_score: 2, tool_type: 'button' }, broaden],
    [{ min_score: 2, tool_type: '' }, specific],
  ]) {
    const none = await search(client, { query: 'working folder', ...args });
    assert.deepEqual(none, { query: 'working folder', results: [], has_more: false, sources: ['extensions'], refine_hint: hint },
      JSON.stringify(args));
  }
  assert.equal((await search(client, { query: 'working folder', min_score: '2' })).top_score, '0.750');

  // The extension's id as the container keeps its tools and adds the
  // container part of the verb score.
  const contained = await search(client, { query: 'working folder', container: 'scripted' });
  assert.equal(contained.top_score, '1.000', JSON.stringify(contained));
  assert.equal(contained.results[0].tool, 'ext.scripted.cwd');
  assert.ok(contained.results.length > 1 && contained.results.every((r) => r.tool.startsWith('ext.scripted.')));
  assert.equal(contained.has_more, true);
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
