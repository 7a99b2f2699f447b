// Running quick commands and refreshing the catalogue in the real vexa on
// Linux, in a fresh HOME whose only application is a desktop entry "Mail".
//   node quick_commands_run_test.mjs <vexa>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-quick-run-');
const applications = path.join(home.home, '.local/share/applications');
mkdirSync(applications, { recursive: true });
writeFileSync(path.join(applications, 'org.example.Mail.desktop'),
  '[Desktop Entry]\nType=Application\nName=Mail\nExec=true\n');
let vexa = null;
let client = null;

await runTest('quick commands run', async () => {
  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-quick-run-test');
  // An error result with more keys than "error" arrives whole, as the error's text.
  const quick = async (args) => {
    const answer = await callJson(client, 'quick_commands', args);
    return answer.error?.startsWith('{') ? JSON.parse(answer.error) : answer;
  };
  const unavailable = (app, command) => ({ status: 'unavailable', reason: 'app_not_installed', app, command });
  const noAppleScript = (app, command) => ({
    error: 'Script execution failed: AppleScript is not available on Linux',
    command,
    app,
    suggestion: 'Use AX session instead, OR author + persist a new template via `quick_commands save { app, command, '
      + 'template }` (see the `vexa-extend-intents` skill for the full procedure).',
  });

  const cases = [
    [{ app: 'Mail', command: 'NopeIntent' },
      { error: "intent 'NopeIntent' not found for app 'Mail'. Use 'search' to find available intents." }],
    [{ app: 'Pages', command: 'CountUnreadIntent' }, unavailable('Pages', 'CountUnreadIntent')],
    [{ app: '../Mail', command: 'CountUnreadIntent' }, unavailable('../Mail', 'CountUnreadIntent')],
    [{ app: 'Mail', command: 'CountUnreadIntent' }, noAppleScript('Mail', 'CountUnreadIntent')],
    [{ app: 'FileOps', command: 'GetFileSizeIntent', params: { path: '/etc/hostname' } },
      noAppleScript('FileOps', 'GetFileSizeIntent')],
  ];
  for (const [args, expected] of cases)
    assert.deepEqual(await quick({ action: 'run', ...args }), expected, JSON.stringify(args));

  assert.deepEqual(await quick({ action: 'refresh' }), {
    status: 'refreshed', total_intents: 0, app_bundles_scanned: 0, metadata_files_found: 0, enumeration_errors: 0,
  });
  // The templates outlive the rebuild.
  assert.equal((await quick({ action: 'search' })).matches, 29);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
