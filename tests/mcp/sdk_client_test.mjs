// A real MCP client (the reference SDK) against the server: connects over
// Streamable HTTP with the bearer token, lists tools, and receives a
// list-changed notification on the GET event stream.
//   node sdk_client_test.mjs <server program>
import assert from 'node:assert/strict';
import {
  Client, StreamableHTTPClientTransport, connectClient, endpoint, httpTransport, loadSdk, privateHome,
  runTest, startTestServer,
} from '../support/mcp_client.mjs';

const { ToolListChangedNotificationSchema } = await loadSdk('types.js');

const token = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const home = privateHome('vexa-mcp-sdk-');
const { port, stop } = await startTestServer(process.argv[2], token, home);

await runTest('sdk client', async () => {
  // Without the token the transport refuses to connect.
  const stranger = new Client({ name: 'stranger', version: '1.0.0' });
  await assert.rejects(stranger.connect(new StreamableHTTPClientTransport(endpoint(port))), /401|unauthorized/i);

  const transport = httpTransport(port, token);
  const client = await connectClient(transport, 'vexa-test');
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
}, () => { stop(); home.remove(); });
