// Running quick commands and refreshing the catalogue in the real vexa on
// Linux, in a fresh HOME whose only applications are two desktop entries:
// "Mail" with one desktop action, and a text viewer that the desktop's
// file associations make the handler of plain text. Both run a stand-in that
// writes down the arguments it was given.
//   node quick_commands_run_test.mjs <vexa>
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-quick-run-');
const data = path.join(home.home, '.local/share');
const config = path.join(home.home, '.config');
const emptyDataDirs = path.join(home.home, 'no-system-data');
for (const folder of [path.join(data, 'applications'), config, emptyDataDirs]) mkdirSync(folder, { recursive: true });

// The stand-in: its arguments, each ended by a NUL, in <name>.args.
const standIn = (name) => {
  const program = path.join(home.home, name);
  writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\0' "$a"; done > '${program}.tmp'\n` +
    `mv '${program}.tmp' '${program}.args'\n`);
  chmodSync(program, 0o700);
  return program;
};
const argumentsOf = async (program) => {
  const file = `${program}.args`;
  await waitFor(() => existsSync(file), `${path.basename(program)} to run`, 20_000);
  return readFileSync(file, 'utf8').split('\0').slice(0, -1);
};

const recorder = standIn('recorder');
const mail = standIn('mail');
const viewer = standIn('viewer');
writeFileSync(path.join(data, 'applications', 'org.example.Mail.desktop'),
  `[Desktop Entry]\nType=Application\nName=Mail\nExec=${mail} %U\nActions=compose;\n\n` +
  `[Desktop Action compose]\nName=Compose Message\nExec=${mail} --compose\n`);
writeFileSync(path.join(data, 'applications', 'org.example.Viewer.desktop'),
  `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${viewer} %f\nMimeType=text/plain;\n`);
writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\ntext/plain=org.example.Viewer.desktop\n');
const note = path.join(home.home, 'shopping list; (v2).txt');
writeFileSync(note, 'milk\n');

let vexa = null;
let client = null;

await runTest('quick commands run', async () => {
  // xdg-open hands files to the desktop's handlers only where there is a
  // display; none is ever opened here.
  vexa = await startVexa(vexaProgram, home, {
    QT_QPA_PLATFORM: 'offscreen', DISPLAY: ':97', DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    XDG_CONFIG_HOME: config, XDG_DATA_DIRS: emptyDataDirs,
  }, { desktop: true });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-quick-run-test');
  // An error result with more keys than "error" arrives whole, as the error's text.
  const quick = async (args) => {
    const answer = await callJson(client, 'quick_commands', args);
    return answer.error?.startsWith('{') ? JSON.parse(answer.error) : answer;
  };

  // A saved command line: the value, shell syntax and all, is one argument
  // of the program, and nothing it spells runs.
  const planted = path.join(home.home, 'planted');
  const hostile = `; touch ${planted} $(touch ${planted}) \`touch ${planted}\` '"`;
  assert.deepEqual(await quick({ action: 'save', app: 'Workflow', command: 'RecordTextIntent',
    template: `${recorder} --text {{text}} --count={{count|2}}` }),
  { status: 'saved', app: 'Workflow', command: 'RecordTextIntent' });
  const found = await quick({ action: 'search', query: 'RecordText' });
  assert.deepEqual(found, { matches: 1, commands: [{ app: 'Workflow', command: 'RecordTextIntent',
    title: 'Record Text', opens_app: false, language: 'command', parameters: ['text', 'count'], executable: true }] });
  assert.deepEqual(await quick({ action: 'run', app: 'Workflow', command: 'RecordTextIntent', params: { text: hostile } }),
    { status: 'executed', method: 'command', command: 'RecordTextIntent', title: 'RecordTextIntent',
      app: 'Workflow', opens_app: false });
  assert.deepEqual(await argumentsOf(recorder), ['--text', hostile, '--count=2']);

  // A shell template reads the same value as "$1".
  assert.equal((await quick({ action: 'save', app: 'Workflow', command: 'ShoutIntent', language: 'shell',
    template: 'printf "%s!" {{text}} | tr a-z A-Z' })).status, 'saved');
  assert.deepEqual(await quick({ action: 'run', app: 'Workflow', command: 'ShoutIntent', params: { text: hostile } }),
    { status: 'executed', method: 'shell', command: 'ShoutIntent', title: 'ShoutIntent', app: 'Workflow',
      opens_app: false, output: `${hostile}!`.toUpperCase() });
  assert.equal(existsSync(planted), false);

  // A built-in command: the file goes to the desktop's handler for its type.
  assert.deepEqual(await quick({ action: 'run', app: 'FileOps', command: 'OpenFileIntent', params: { path: note } }),
    { status: 'executed', method: 'shell', command: 'OpenFileIntent', title: 'OpenFileIntent', app: 'FileOps',
      opens_app: false });
  assert.deepEqual(await argumentsOf(viewer), [note]);
  const failure = await quick({ action: 'run', app: 'FileOps', command: 'OpenFileIntent' });
  assert.equal(failure.error, 'Script execution failed: Missing required parameter: path');

  // The refresh reads the entries' actions; an action runs from its Exec line.
  assert.deepEqual(await quick({ action: 'refresh' }), {
    status: 'refreshed', total_intents: 1, app_bundles_scanned: 2, metadata_files_found: 1, enumeration_errors: 0,
  });
  assert.deepEqual(await quick({ action: 'list', app: 'Mail' }), { matches: 1, commands: [
    { app: 'Mail', command: 'compose', title: 'Compose Message', opens_app: true, executable: true }] });
  assert.deepEqual(await quick({ action: 'run', app: 'Mail', command: 'compose' }),
    { status: 'executed', method: 'desktop_action', command: 'compose', title: 'Compose Message', app: 'Mail',
      opens_app: true });
  assert.deepEqual(await argumentsOf(mail), ['--compose']);

  const cases = [
    [{ app: 'Mail', command: 'NopeIntent' },
      { error: "intent 'NopeIntent' not found for app 'Mail'. Use 'search' to find available intents." }],
    [{ app: 'Pages', command: 'compose' },
      { status: 'unavailable', reason: 'app_not_installed', app: 'Pages', command: 'compose' }],
    [{ app: '../Mail', command: 'compose' },
      { status: 'unavailable', reason: 'app_not_installed', app: '../Mail', command: 'compose' }],
  ];
  for (const [args, expected] of cases)
    assert.deepEqual(await quick({ action: 'run', ...args }), expected, JSON.stringify(args));
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
