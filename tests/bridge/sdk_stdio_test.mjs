// The reference SDK's stdio client drives vexa-bridge against the real MCP
// endpoint: initialize, tools/list, and a list-changed notification relayed
// from the event stream.
//   node sdk_stdio_test.mjs <server program> <bridge program>
// or, against a vexa already running for the home folder given (no
// notification, which needs the test server's tool):
//   node sdk_stdio_test.mjs --home <home> <bridge program>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { Client, loadSdk, privateHome, startTestServer } from '../support/mcp_client.mjs';

const givenHome = process.argv[2] === '--home' ? process.argv[3] : null;
const [serverProgram, bridgeProgram] = givenHome ? [null, process.argv[4]] : process.argv.slice(2);
const { StdioClientTransport } = await loadSdk('client/stdio.js');
const { ToolListChangedNotificationSchema } = await loadSdk('types.js');

let home = givenHome;
let started = null;
let ownHome = null;
if (!givenHome) {
  const token = 'f00dfacef00dfacef00dfacef00dface';
  ownHome = privateHome('vexa-bridge-sdk-');
  home = ownHome.home;
  started = await startTestServer(serverProgram, token, ownHome);
  // The server may have made the folder as it started.
  mkdirSync(path.join(home, '.vexa'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(home, '.vexa/config.json'), JSON.stringify({ token, port: started.port }), { mode: 0o600 });
}

let failed = false;
try {
  const transport = new StdioClientTransport({
    command: bridgeProgram,
    env: { PATH: ownHome ? ownHome.env.PATH : process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data') },
    stderr: 'pipe',
  });
  let diagnostics = '';
  transport.stderr.on('data', (chunk) => { diagnostics += chunk; });
  const client = new Client({ name: 'vexa-bridge-test', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'vexa', version: '1.0.0' });

  const listed = await client.listTools();
  assert.ok(listed.tools.length > 0);

  if (!givenHome) {
    const changed = new Promise((resolve) =>
      client.setNotificationHandler(ToolListChangedNotificationSchema, () => resolve('notified')));
    await new Promise((r) => setTimeout(r, 300));  // the bridge's event stream attaches after initialize
    const called = await client.callTool({ name: 'notify_list_changed', arguments: {} });
    assert.deepEqual(JSON.parse(called.content[0].text), { status: 'ok' });
    const timeout = new Promise((r) => setTimeout(() => r('timed out'), 5000));
    assert.equal(await Promise.race([changed, timeout]), 'notified');
  }

  await client.close();
  assert.equal(diagnostics, '', 'the bridge wrote no diagnostics');
  console.log('bridge sdk stdio client: 1 passed, 0 failed');
} catch (error) {
  failed = true;
  console.error(error);
  console.log('bridge sdk stdio client: 0 passed, 1 failed');
} finally {
  if (started) {
    started.stop();
    ownHome.remove();
  }
}
process.exit(failed ? 1 : 0);
