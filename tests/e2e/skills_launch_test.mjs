// The skills that ship inside vexa, installed by its launch in a fresh HOME
// with the stub npx of privateHome first on PATH: the first launch copies
// them into the four agent folders, runs npx once with the pinned package and
// records the tree's hash; the second finds them up to date and runs nothing.
// A hash that cannot be recorded is logged as such, not as a success; an npx
// still running when vexa quits ends with it.
//   node skills_launch_test.mjs <vexa>
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { privateHome, privateLog, runTest, startVexa, waitFor } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-skills-');
const vexaLog = privateLog(home);
const npxCalls = () => (existsSync(path.join(home.home, 'npx-calls')) ? readFileSync(path.join(home.home, 'npx-calls'), 'utf8') : '');
const versionFile = path.join(home.home, '.vexa/skills_version');
// Alive, not a zombie waiting for whoever adopted it.
const running = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};
let vexa = null;

await runTest('e2e.skills_launch', async () => {
  const first = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  await waitFor(() => first().includes('[skills] auto-refresh: reinstall succeeded'), 'the first install', 60_000);
  const log = first();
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

  const second = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  await waitFor(() => second().includes('[skills] auto-refresh: skills up to date ('), 'the second check', 60_000);
  assert.ok(second().includes(`[skills] auto-refresh: skills up to date (${hash.slice(0, 8)})`));
  assert.equal(npxCalls().split('\n').filter((l) => l === '--yes').length, 1, 'npx ran once in all');
  await vexa.stop();

  // The hash's file is a folder now: the reinstall happens, the record fails and says so.
  rmSync(versionFile);
  mkdirSync(versionFile);
  const third = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  await waitFor(() => third().includes('[skills] auto-refresh: reinstalled, but recording hash'), 'the failed record', 60_000);
  assert.match(third(), new RegExp(`\\[skills\\] auto-refresh: reinstalled, but recording hash ${hash.slice(0, 8)} failed \u2014 .+; the next launch reinstalls again`));
  assert.doesNotMatch(third(), /reinstall succeeded/);
  await vexa.stop();

  // An npx that takes its time is still running when vexa quits: it ends too.
  rmSync(versionFile, { recursive: true });
  const npxPid = path.join(home.home, 'npx-pid');
  writeFileSync(path.join(home.home, 'stub-bin/npx'), `#!/bin/sh\necho $$ > '${npxPid}'\nexec sleep 600\n`);
  chmodSync(path.join(home.home, 'stub-bin/npx'), 0o700);
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  await waitFor(() => existsSync(npxPid) && readFileSync(npxPid, 'utf8').endsWith('\n'), 'npx to start', 60_000);
  const pid = Number(readFileSync(npxPid, 'utf8'));
  assert.ok(running(pid));
  await vexa.stop();
  await waitFor(() => !running(pid), 'npx to end with vexa', 10_000);
}, async () => {
  await vexa?.stop();
  home.remove();
});
