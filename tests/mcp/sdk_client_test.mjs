// A real MCP client (the reference SDK) against the server: connects over
// Streamable HTTP with the bearer token, lists tools, and receives a
// list-changed notification on the GET event stream.
//   node sdk_client_test.mjs <server program>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const sdk = path.join(process.env.VEXA_NPM_CACHE, 'mcp-client/node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const { ToolListChangedNotificationSchema } = await load('types.js');

const token = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const dir = mkdtempSync(path.join(tmpdir(), 'vexa-mcp-sdk-'));
const server = spawn(process.argv[2], [token, path.join(dir, 'vexa.log')], { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (chunk) => {
    out += chunk;
    const m = out.match(/port (\d+)/);
    if (m) resolve(Number(m[1]));
  });
  server.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
});

let failed = false;
try {
  const url = new URL(`http://127.0.0.1:${port}/mcp`);

  // Without the token the transport refuses to connect.
  const stranger = new Client({ name: 'stranger', version: '1.0.0' });
  await assert.rejects(stranger.connect(new StreamableHTTPClientTransport(url)), /401|unauthorized/i);

  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'vexa-test', version: '1.0.0' });
  await client.connect(transport);
  assert.match(transport.sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.deepEqual(client.getServerVersion(), { name: 'vexa', version: '1.0.0' });
  assert.equal(client.getServerCapabilities().tools.listChanged, true);

  const listed = await client.listTools();
  assert.ok(Array.isArray(listed.tools));
  for (let i = 0; i < 20; i++) await client.listTools();  // back-to-back requests on fresh connections

  const changed = new Promise((resolve) =>
    client.setNotificationHandler(ToolListChangedNotificationSchema, () => resolve('notified')));
  await transport.resumeStream(undefined);
  await new Promise((r) => setTimeout(r, 200));  // the stream attaches once its handshake is out
  const called = await client.callTool({ name: 'notify_list_changed', arguments: {} });
  assert.equal(called.isError, undefined);
  assert.deepEqual(JSON.parse(called.content[0].text), { status: 'ok' });
  const timeout = new Promise((r) => setTimeout(() => r('timed out'), 5000));
  assert.equal(await Promise.race([changed, timeout]), 'notified');

  const failing = await client.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(failing.isError, true);

  await client.close();
  console.log('sdk client: 1 passed, 0 failed');
} catch (error) {
  failed = true;
  console.error(error);
  console.log('sdk client: 0 passed, 1 failed');
} finally {
  server.stdin.end();
  server.kill();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
