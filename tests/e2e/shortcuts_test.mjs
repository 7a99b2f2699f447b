// The Shortcuts operations of the real vexa on Linux, driven by the reference
// SDK client: each answers its own error text, naming what Linux lacks, and a
// creation leaves no workflow file behind.
//   node shortcuts_test.mjs <vexa>
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-shortcuts-');
// vexa's own temporary folder, so the test sees everything it leaves there.
const temporary = path.join(home.home, 'tmp');
mkdirSync(temporary, { mode: 0o700 });
let vexa = null;
let client = null;

const fixedNames = ['vexa_shortcut_unsigned.shortcut', 'vexa_shortcut_signed.shortcut'];

await runTest('shortcuts', async () => {
  vexa = await startVexa(vexaProgram, home, { TMPDIR: temporary });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-shortcuts-test');
  const call = (tool, args) => callJson(client, tool, args);

  const cases = [
    ['list_shortcuts', {}, 'shortcuts list failed: Shortcuts are not available on Linux'],
    ['run_shortcut', { name: 'Make GIF', input: 'x' }, "shortcut 'Make GIF' failed: Shortcuts are not available on Linux"],
    ['run_shortcut', {}, "missing 'name'"],
    ['run_shortcut', { name: 7 }, "missing 'name'"],
    ['create_shortcut', { name: 'Morning', steps: [{ type: 'speak', text: 'Good {{morning}}' }, { type: 'open_url' }] },
      'signing failed: Shortcuts are not available on Linux'],
    ['create_shortcut', { name: 'Empty', steps: [] }, 'signing failed: Shortcuts are not available on Linux'],
    ['create_shortcut', { name: 'Morning' }, "missing 'steps' array"],
    ['create_shortcut', { name: 'Morning', steps: [1] }, "missing 'steps' array"],
    ['create_shortcut', { steps: [] }, "missing 'name'"],
  ];
  for (const [tool, args, error] of cases)
    assert.deepEqual(await call(tool, args), { error }, `${tool} ${JSON.stringify(args)}`);

  // Nothing of a creation stays: no workflow file and no folder of one (Qt
  // keeps its runtime folder here as well).
  const left = readdirSync(temporary, { recursive: true }).filter((entry) => !entry.startsWith('runtime-'));
  assert.deepEqual(left, []);
  for (const name of fixedNames) assert.equal(existsSync(path.join(os.tmpdir(), name)), false, name);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
