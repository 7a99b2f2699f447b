// "quick_commands search" round trips over loopback, each opening its own
// connection to app_intents.db, on a catalogue of 5,000 App Intents and 5,000
// templates; beside them, the sqlite3 command-line program running the same
// two statements on the same file, one process per search, in the same run.
//   node quick_commands_search.mjs <mcp_test_server program> <sqlite3> [searches]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, startTestServer } from '../../tests/support/mcp_client.mjs';

const [serverProgram, sqlite3, searches = '300'] = process.argv.slice(2);
const count = Number(searches);
const token = 'b00b5c0ffee0b00b5c0ffee0b00b5c0f';
const query = '12';

const appIntentRows = `SELECT a.app_name, a.intent_id, a.title, a.opens_app, a.parameter_names, a.fully_qualified_type,
       CASE WHEN s.language IS NOT 'applescript' THEN 1 ELSE 0 END as runnable
FROM app_intents a
LEFT JOIN intent_scripts s ON a.app_name = s.app_name AND a.intent_id = s.intent_id
WHERE 1=1 AND (a.title LIKE ?1 OR a.intent_id LIKE ?1) ORDER BY runnable DESC, a.app_name, a.title LIMIT 50;`;
const scriptOnlyRows = `SELECT s.app_name, s.intent_id, s.script_template, s.language
FROM intent_scripts s
LEFT JOIN app_intents a ON a.app_name = s.app_name AND a.intent_id = s.intent_id
WHERE a.intent_id IS NULL AND s.app_name != '__vexa__' AND s.intent_id LIKE ?1 ORDER BY s.app_name, s.intent_id LIMIT 50;`;

// Every tenth App Intent has a template of its own; the other templates stand alone.
const fill = `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
INSERT INTO app_intents (app_name, intent_id, title, opens_app, parameter_names)
  SELECT 'App' || (i % 100), 'Action' || i || 'Intent', 'Action ' || i, i % 2, 'name,count' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4499)
INSERT INTO intent_scripts (app_name, intent_id, script_template, language)
  SELECT 'Tool' || (i % 100), 'Script' || i || 'Intent', 'tool --value {{value|1}} --name {{name}}', 'command' FROM n;
INSERT INTO intent_scripts (app_name, intent_id, script_template, language)
  SELECT app_name, intent_id, 'tool {{value}}', 'command' FROM app_intents WHERE id % 10 = 0 LIMIT 500;
COMMIT;`;

const perSecond = (n, ns) => n / (Number(ns) / 1e9);
const home = privateHome('vexa-quick-bench-');
const { stop, port } = await startTestServer(serverProgram, token, home);
try {
  const client = await connectClient(httpTransport(port, token), 'bench');
  await callJson(client, 'quick_commands', { action: 'apps' });  // seeds the file
  const database = path.join(home.home, '.local/share/Vexa/app_intents.db');
  execFileSync(sqlite3, [database], { input: fill });
  const sizes = execFileSync(sqlite3, [database, 'SELECT count(*) FROM app_intents; SELECT count(*) FROM intent_scripts;'])
    .toString().trim().split('\n');
  const sample = await callJson(client, 'quick_commands', { action: 'search', query });
  for (let i = 0; i < 20; i++) await callJson(client, 'quick_commands', { action: 'search', query });

  let start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) await callJson(client, 'quick_commands', { action: 'search', query });
  const ours = perSecond(count, process.hrtime.bigint() - start);
  await client.close();

  const cli = `.parameter set ?1 '%${query}%'\n${appIntentRows}\n${scriptOnlyRows}\n`;
  const rows = execFileSync(sqlite3, [database], { input: cli }).toString().trim().split('\n').length;
  start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) execFileSync(sqlite3, [database], { input: cli });
  const theirs = perSecond(count, process.hrtime.bigint() - start);

  console.log(`catalogue: ${sizes[0]} App Intents, ${sizes[1]} templates; query '${query}': ${sample.matches} matches, sqlite3 prints ${rows} rows`);
  console.log(`vexa quick_commands search: ${ours.toFixed(0)} round trips/s (${(1000 / ours).toFixed(2)} ms each)`);
  console.log(`sqlite3 command line, same two statements: ${theirs.toFixed(0)} runs/s (${(1000 / theirs).toFixed(2)} ms each)`);
  console.log(`ratio vexa / sqlite3: ${(ours / theirs).toFixed(2)}`);
} finally {
  stop();
  home.remove();
}
process.exit(0);
