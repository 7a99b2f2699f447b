// The skills that ship inside vexa, installed by its launch in a fresh HOME
// with the stub npx of privateHome first on PATH: the first launch copies
// them into the four agent folders, runs npx once with the pinned package and
// records the tree's hash; the second finds them up to date and runs nothing.
//   node skills_launch_test.mjs <vexa>
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { privateHome, runTest, startVexa, waitFor } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-skills-');
const logFiles = ['/tmp/vexa.log', `/tmp/vexa-${process.getuid()}.log`];
const read = (file) => (existsSync(file) ? readFileSync(file) : Buffer.alloc(0));
const logSince = (sizes) => logFiles.map((f, i) => read(f).subarray(sizes[i]).toString()).join('');
const logSizes = () => logFiles.map((f) => (existsSync(f) ? statSync(f).size : 0));
const npxCalls = () => (existsSync(path.join(home.home, 'npx-calls')) ? readFileSync(path.join(home.home, 'npx-calls'), 'utf8') : '');
const versionFile = path.join(home.home, '.vexa/skills_version');
let vexa = null;

await runTest('e2e.skills_launch', async () => {
  const first = logSizes();
  vexa = await startVexa(vexaProgram, home);
  await waitFor(() => logSince(first).includes('[skills] auto-refresh: reinstall succeeded'), 'the first install', 60_000);
  const log = logSince(first);
  assert.match(log, /\[skills\] auto-refresh: bundled hash [0-9a-f]{8} \u2260 stored none \u2014 reinstalling/);

  const hash = readFileSync(versionFile, 'utf8');
  assert.match(hash, /^[0-9a-f]{64}$/, 'the hash alone, without a line end');
  const shipped = path.join(home.home, '.local/share/Vexa/skills');
  assert.equal(npxCalls(), `--yes\nskills@1.5.18\nadd\n${shipped}\n`);
  for (const folder of ['.claude/skills', '.codex/skills', '.cursor/skills', '.agents/skills']) {
    const skills = readdirSync(path.join(home.home, folder)).sort();
    assert.deepEqual(skills, ['vexa-desktop-tools', 'vexa-extend-intents', 'vexa-narrated-demo'], folder);
  }
  await vexa.stop();

  const second = logSizes();
  vexa = await startVexa(vexaProgram, home);
  await waitFor(() => logSince(second).includes('[skills] auto-refresh: skills up to date ('), 'the second check', 60_000);
  assert.ok(logSince(second).includes(`[skills] auto-refresh: skills up to date (${hash.slice(0, 8)})`));
  assert.equal(npxCalls().split('\n').filter((l) => l === '--yes').length, 1, 'npx ran once in all');
}, async () => {
  await vexa?.stop();
  home.remove();
});
