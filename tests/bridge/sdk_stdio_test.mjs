// The reference SDK's stdio client drives vexa-bridge against the real MCP
// endpoint: initialize, tools/list, and a list-changed notification relayed
// from the event stream.
//   node sdk_stdio_test.mjs <server program> <bridge program>
// or, against a vexa already running for the home folder given (no
// notification, which needs the test server's tool):
//   node sdk_stdio_test.mjs --home <home> <bridge program>
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const givenHome = process.argv[2] === '--home' ? process.argv[3] : null;
const [serverProgram, bridgeProgram] = givenHome ? [null, process.argv[4]] : process.argv.slice(2);
const sdk = path.join(process.env.VEXA_NPM_CACHE, 'mcp-client/node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');
const { ToolListChangedNotificationSchema } = await load('types.js');

let home = givenHome;
let server = null;
if (!givenHome) {
  const token = 'f00dfacef00dfacef00dfacef00dface';
  home = mkdtempSync(path.join(tmpdir(), 'vexa-bridge-sdk-'));
  server = spawn(serverProgram, [token, path.join(home, 'vexa.log')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/port (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  mkdirSync(path.join(home, '.vexa'), { mode: 0o700 });
  writeFileSync(path.join(home, '.vexa/config.json'), JSON.stringify({ token, port }), { mode: 0o600 });
}

let failed = false;
try {
  const transport = new StdioClientTransport({
    command: bridgeProgram,
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data') },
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
  if (server) {
    server.stdin.end();
    server.kill();
    rmSync(home, { recursive: true, force: true });
  }
}
process.exit(failed ? 1 : 0);
