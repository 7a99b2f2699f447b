// Running found tools through the real vexa with the reference SDK client, in
// a fresh HOME with no application attached and no browser: the "execute"
// tool's two forms, names nobody serves, and a dry run with nothing recorded.
//   node found_tools_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-found-');
let vexa = null;
let client = null;

await runTest('found tools', async () => {
  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-found-tools-test');
  const execute = (args) => callJson(client, 'execute', args);

  const required = { error: "execute: 'tool' or 'steps' parameter is required" };
  assert.deepEqual(await execute({}), required);
  assert.deepEqual(await execute({ steps: [{ tool: 'research' }, 'research'] }), required);
  assert.deepEqual(await execute({ steps: [] }), { steps: [], count: 0 });

  // A non-empty "args" wins over the flat keys; an empty one gives way to them.
  const batch = await execute({
    steps: [
      { tool: 'research', args: { action: 'search', query: 'boots' }, action: 'delete' },
      { args: { action: 'list' } },
      { tool: 'research', args: {}, action: 'delete' },
    ],
  });
  assert.equal(batch.count, 3, JSON.stringify(batch));
  assert.deepEqual(batch.steps.map((s) => s.step), [1, 2, 3]);
  assert.equal(batch.steps[0].tool, 'research');
  assert.equal(batch.steps[0].result.error, undefined, JSON.stringify(batch.steps[0]));
  assert.deepEqual(batch.steps[1], { step: 2, error: "missing 'tool' in step" });
  assert.deepEqual(batch.steps[2], { step: 3, tool: 'research', result: { error: "missing 'id'" } });

  // Page-changing steps leave the page a moment to settle.
  const started = performance.now();
  const settled = await execute({ steps: [{ tool: 'click_continue' }, { tool: 'navigate_home' }] });
  assert.ok(performance.now() - started >= 600, `took ${performance.now() - started} ms`);
  assert.deepEqual(settled.steps.map((s) => s.result), [{ error: 'no active session' }, { error: 'no active session' }]);

  // Found names through "execute" and called by themselves.
  const answers = [
    ['shortcut_make_gif', { error: 'shortcut not found for tool: shortcut_make_gif' }],
    ['click_sign_in', { error: 'no active session' }],
  ];
  for (const [name, answer] of answers) {
    assert.deepEqual(await execute({ tool: name, intent: 'make a gif' }), answer, name);
    assert.deepEqual(await callJson(client, name, {}), answer, name);
  }

  assert.deepEqual(await callJson(client, 'dry_run', { active: 'true' }), { error: "missing 'active' (true/false)" });
  const stopped = { status: 'dry_run_complete', step_count: 0, script: [] };
  assert.deepEqual(await callJson(client, 'dry_run', { active: false }), stopped);
  assert.deepEqual(await callJson(client, 'dry_run', { active: true }), {
    status: 'dry_run_started',
    message: 'Walk through the flow now. Every action is being recorded. Call dry_run(active: false) when done.',
  });
  assert.deepEqual(await callJson(client, 'dry_run', { active: false }), stopped);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
