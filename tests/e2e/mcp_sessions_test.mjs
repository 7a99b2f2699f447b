// The MCP session as the reference SDK client lives it against the real vexa:
// the event stream it opens once its "initialized" notice is accepted brings
// a tools/list_changed notice, unknown tools and a web call without an action
// answer at once, and terminateSession() ends the session, its streams and
// its id.
//   node mcp_sessions_test.mjs <vexa>
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import {
  Client, callJson, endpoint, httpTransport, loadSdk, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor,
} from '../support/mcp_client.mjs';

const { ToolListChangedNotificationSchema } = await loadSdk('types.js');

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-sessions-');
let vexa = null;
let client = null;

// An event stream of our own for the session; `ended` settles when the server closes it.
function openStream(session, token) {
  return new Promise((resolve, reject) => {
    const request = http.get(endpoint(vexaPort), {
      headers: { Accept: 'text/event-stream', Authorization: `Bearer ${token}`, 'Mcp-Session-Id': session },
    }, (response) => {
      assert.equal(response.statusCode, 200);
      const ended = new Promise((done) => response.on('close', done));
      response.once('data', () => resolve({ ended }));
    });
    request.on('error', reject);
  });
}

const childrenOf = (pid) => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
  try {
    return readFileSync(`/proc/${p}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1] === String(pid);
  } catch {
    return false;
  }
}).map((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8'));

await runTest('mcp sessions', async () => {
  const vexaLog = privateLog(home);
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  const token = vexa.config.token;
  const transport = httpTransport(vexaPort, token);
  client = new Client({ name: 'vexa-sessions-test', version: '1.0.0' });
  let notices = 0;
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => { notices++; });
  await client.connect(transport);
  const session = transport.sessionId;
  // The client opens its stream by itself after the notice was accepted.
  await waitFor(() => log().includes(`SSE attached to ${session}`), "the SDK client's event stream", 15_000);
  const own = await openStream(session, token);

  // A session start that finds no application drops the tool filter: every stream hears of it.
  const started = await callJson(client, 'session', { action: 'start', apps: ['org.example.Nowhere'] });
  assert.ok(started.error, JSON.stringify(started));
  await waitFor(() => notices > 0, 'tools/list_changed on the event stream', 15_000);

  const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, 'Error: Unknown tool: no_such_tool');
  assert.deepEqual(await callJson(client, 'web', {}),
    { error: "web: 'action' is required, for example start, navigate, scan, click or end" });
  assert.deepEqual(childrenOf(vexa.vexa.pid).filter((c) => /chrom/i.test(c)), [], 'a browser was started');

  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  await Promise.race([own.ended, new Promise((_, reject) => setTimeout(() => reject(new Error('stream left open')), 10_000))]);
  const stale = await fetch(endpoint(vexaPort), {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Mcp-Session-Id': session, 'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'tools/list' }),
  });
  assert.equal(stale.status, 404);
  assert.deepEqual(await stale.json(), { error: 'unknown session' });
  assert.equal(vexa.state.exit, null, 'vexa ended during the test');
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
});
