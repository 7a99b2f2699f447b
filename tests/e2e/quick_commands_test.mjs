// The command catalogue of the real vexa, driven by the reference SDK client
// in a fresh HOME: argument checks, the built-in commands, an agent's own
// template saved, found, kept across a restart and deleted.
//   node quick_commands_test.mjs <vexa>
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-quick-');
let vexa = null;
let client = null;

// No desktop entries of the machine's: the catalogue holds only what this test puts there.
const noSystemData = path.join(home.home, 'no-system-data');
mkdirSync(noSystemData);
const connect = async () => {
  vexa = await startVexa(vexaProgram, home, { XDG_DATA_DIRS: noSystemData });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-quick-commands-test');
};
const quick = (args) => callJson(client, 'quick_commands', args);

await runTest('quick commands', async () => {
  await connect();

  const argumentErrors = [
    [{ action: 'run' }, "quick_commands run: missing 'app'"],
    [{ action: 'run', app: '' }, "quick_commands run: missing 'command'"],
    [{ action: 'list' }, "quick_commands list: missing 'app'"],
    [{ action: 'save', app: '', command: 'c', template: 't' }, "quick_commands save: missing 'app'"],
    [{ action: 'save', app: 'a', template: 't' }, "quick_commands save: missing 'command' (the intent id)"],
    [{ action: 'save', app: 'a', command: 'c', template: '' },
      "quick_commands save: missing 'template' (a command line with {{param|default}} placeholders)"],
    [{ action: 'save', app: 'a', command: 'c', template: 'tell application "Finder"', language: 'applescript' },
      'quick_commands save: \'language\' is "command" (a program and its arguments) or "shell" (a /bin/sh script ' +
      'whose placeholders arrive as "$1", "$2", …)'],
    [{ action: 'delete', command: 'c' }, "quick_commands delete: missing 'app'"],
    [{ action: 'delete', app: 'a', command: '' }, "quick_commands delete: missing 'command' (the intent id)"],
    [{ action: 'Search' },
      "quick_commands: unknown action 'Search'. Use search, run, save, delete, apps, list, or refresh."],
    [{ action: 7 }, "quick_commands: unknown action '7'. Use search, run, save, delete, apps, list, or refresh."],
  ];
  for (const [args, error] of argumentErrors) assert.deepEqual(await quick(args), { error }, JSON.stringify(args));
  // "run" and "list" take empty strings where "save" and "delete" refuse them.
  assert.deepEqual(await quick({ action: 'run', app: '', command: '' }),
    { status: 'unavailable', reason: 'app_not_installed', app: '', command: '' });
  const builtinCount = 14;
  assert.equal((await quick({ action: 'list', app: '' })).matches, builtinCount);

  const builtins = await quick({ action: 'search' });
  assert.equal(builtins.matches, builtinCount, JSON.stringify(builtins));
  for (const command of builtins.commands) {
    assert.equal(command.executable, true, command.command);
    assert.equal(command.opens_app, false, command.command);
    assert.ok(['command', 'shell'].includes(command.language), command.command);
    assert.notEqual(command.app, '__vexa__');
  }
  const find = (app, id) => builtins.commands.find((c) => c.app === app && c.command === id);
  assert.deepEqual(find('System', 'PingIntent').parameters, ['count', 'host']);
  assert.equal(find('System', 'PlayPauseIntent').parameters, undefined);
  assert.equal(find('System', 'PlayPauseIntent').title, 'Play Pause');
  assert.deepEqual(find('FileOps', 'OpenFileIntent').parameters, ['path']);

  assert.deepEqual(await quick({ action: 'apps' }), { apps: [], total_apps: 0 });
  const database = path.join(home.home, '.local/share/Vexa/app_intents.db');
  assert.equal(statSync(database).mode & 0o777, 0o600);

  const template = 'find {{folder|.}} -maxdepth {{depth|1}} -name {{folder}}';
  assert.deepEqual(await quick({ action: 'save', app: 'Finder', command: 'OpenFolderIntent', template }),
    { status: 'saved', app: 'Finder', command: 'OpenFolderIntent' });
  const expected = { app: 'Finder', command: 'OpenFolderIntent', title: 'Open Folder', opens_app: false,
    language: 'command', parameters: ['folder', 'depth'], executable: true };
  assert.deepEqual(await quick({ action: 'list', app: 'finder' }), { matches: 1, commands: [expected] });
  assert.deepEqual(await quick({ action: 'search', query: 'OpenFolderIntent' }), { matches: 1, commands: [expected] });

  // The catalogue outlives the process.
  await client.close();
  await vexa.stop();
  await connect();
  assert.deepEqual(await quick({ action: 'search', query: 'openfolder', app: 'Find' }), { matches: 1, commands: [expected] });

  assert.deepEqual(await quick({ action: 'delete', app: 'Finder', command: 'OpenFolderIntent' }),
    { status: 'deleted', app: 'Finder', command: 'OpenFolderIntent' });
  assert.deepEqual(await quick({ action: 'search', query: 'OpenFolderIntent' }),
    { matches: 0, message: "No intents match 'OpenFolderIntent'. Use AX session instead." });
  assert.deepEqual(await quick({ action: 'list', app: 'Finder' }),
    { matches: 0, message: "No intents match '' in Finder. Use AX session instead." });

  // "tts" hands its actions on unchanged; the speech names answer for themselves.
  assert.deepEqual(await callJson(client, 'tts', {}), { error: "tts: unknown action ''" });
  assert.deepEqual(await callJson(client, 'tts', { action: 'configure', voice: 'x' }),
    { error: "missing 'provider'" });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
