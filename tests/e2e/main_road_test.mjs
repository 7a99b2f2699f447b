// The real programs on the road an agent takes: vexa started in a private
// HOME, reached through vexa-bridge by the reference SDK's stdio client and
// directly over Streamable HTTP; initialize, list the tools, call the ones
// this build serves, and check what the run leaves behind.
//   node main_road_test.mjs <vexa> <vexa-bridge> <folder to index>
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, endsWithScript, headlessEnv, httpTransport, loadSdk, portAnswers, privateHome, privateLog,
  runTest, vexaPort as port, waitFor } from '../support/mcp_client.mjs';

const { StdioClientTransport } = await loadSdk('client/stdio.js');

const [vexaProgram, bridgeProgram, folder] = process.argv.slice(2);

// Another run of vexa may hold the port for a while; its owner ends it.
await waitFor(async () => !(await portAnswers()), 'port 19820 to be free', 90_000);

const home = privateHome('vexa-e2e-');
const env = headlessEnv(home);
const vexaLog = privateLog(home);
const logSinceStart = vexaLog.fromNow();
const [wrapper, ...wrapperArgs] = vexaLog.wrapper;
const vexa = endsWithScript(spawn(wrapper, [...wrapperArgs, vexaProgram],
  { env, stdio: ['ignore', 'ignore', 'inherit'] }));
let vexaExit = null;
vexa.on('exit', (code, signal) => { vexaExit = { code, signal }; });

const configPath = path.join(home.home, '.vexa/config.json');
const supportPath = path.join(home.home, '.local/share/Vexa');
const mode = (p) => statSync(p).mode & 0o777;
const text = (result) => result.content[0].text;

await runTest('main road', async () => {
  await waitFor(async () => vexaExit === null && existsSync(configPath) && (await portAnswers()), 'vexa to listen', 30_000);
  const config = JSON.parse(readFileSync(configPath, 'utf8'));
  assert.equal(config.port, port);
  assert.match(config.token, /^[0-9a-f]{32}$/);
  assert.equal(mode(configPath), 0o600);
  assert.equal(mode(path.join(home.home, '.vexa')), 0o700);

  const bridged = await connectClient(new StdioClientTransport({ command: bridgeProgram, env, stderr: 'inherit' }),
                                      'vexa-e2e-bridge');
  assert.deepEqual(bridged.getServerVersion(), { name: 'vexa', version: '1.0.0' });
  const { tools } = await bridged.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['session', 'system', 'window', 'web', 'search_available_tools',
    'research', 'recording', 'tts', 'quick_commands', 'calendar', 'reminders', 'execute', 'code']);

  // The research cache keeps what an agent saves, across calls and transports.
  const saved = await callJson(bridged, 'research',
    { action: 'save', query: 'sqlite write-ahead log', content: 'WAL lets readers run beside one writer', tags: 'db' });
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  assert.equal(mode(supportPath), 0o700);
  const found = await callJson(bridged, 'research', { action: 'search', query: 'readers' });
  assert.equal(found.count, 1, JSON.stringify(found));
  assert.equal(found.results[0].content, 'WAL lets readers run beside one writer');
  assert.deepEqual(await callJson(bridged, 'research', { action: 'save', query: 'q' }), { error: "missing 'content'" });

  const session = await bridged.callTool({ name: 'session', arguments: { action: 'bogus' } });
  assert.equal(session.isError, true);
  assert.equal(text(session), "Error: session: unknown action 'bogus'");
  assert.deepEqual(await callJson(bridged, 'research', { action: 'find' }),
    { error: "research: unknown action 'find'. Use save, search, list, or delete." });

  // A name outside the catalogue goes to the fallback executor, which answers with an error.
  assert.equal((await bridged.callTool({ name: 'no_such_tool', arguments: {} })).isError, true);

  await bridged.close();

  const direct = await connectClient(httpTransport(port, config.token), 'vexa-e2e-http');
  const listed = await callJson(direct, 'research', { action: 'list' });
  assert.equal(listed.count, 1, JSON.stringify(listed));
  assert.equal(listed.entries[0].id, saved.id);
  assert.deepEqual(await callJson(direct, 'research', { action: 'delete', id: saved.id }), { status: 'deleted', id: saved.id });

  const queued = await callJson(direct, 'code', { action: 'index', path: folder, name: 'poly' });
  assert.equal(typeof queued.queued, 'boolean', JSON.stringify(queued));
  await direct.close();

  // A polite end: SIGTERM runs termination and the process leaves.
  vexa.kill('SIGTERM');
  await waitFor(() => vexaExit !== null, 'vexa to end', 15_000);
  assert.equal(vexaExit.code, 0, JSON.stringify(vexaExit));

  const log = logSinceStart();
  assert.ok(!log.includes(config.token), 'the token reached the log');

  // Everything the run wrote lives in the two application folders, apart
  // from the skills in the agents' own folders, what the test's stub npx
  // wrote and the test's private copy of the log.
  const written = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else written.push(path.relative(home.home, full));
    }
  };
  walk(home.home);
  for (const file of written)
    assert.match(file, /^(\.vexa|\.local\/share\/Vexa|\.(claude|codex|cursor|agents)\/skills|stub-bin)\/|^(npx-calls|vexa\.log)$/, file);
  for (const secret of ['.vexa/config.json', '.vexa/defaults.json'])
    if (written.includes(secret)) assert.equal(mode(path.join(home.home, secret)), 0o600, secret);
}, async () => {
  if (vexaExit === null) vexa.kill('SIGKILL');
  home.remove();
});
