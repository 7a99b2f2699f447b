// What a real MCP client (the reference SDK) receives from the server: the
// instructions and every tool definition exactly as the embedded files hold
// them, tools/list's bytes in their wire form, and input schemas that a JSON
// Schema validator compiles.
//   node sdk_catalogue_test.mjs <server program> <tool_catalogue.json> <server_instructions.txt>
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { connectClient, endpoint, httpTransport, privateHome, requirePackage, runTest, startTestServer }
  from '../support/mcp_client.mjs';

const [serverProgram, cataloguePath, instructionsPath] = process.argv.slice(2);
const Ajv = requirePackage('ajv');

const token = 'c0ffee00c0ffee00c0ffee00c0ffee00';
const home = privateHome('vexa-catalogue-sdk-');
const { port, stop } = await startTestServer(serverProgram, token, home);

// Keys sorted, no blanks, every slash escaped: the form clients have always
// received, whatever the file's layout.
const wireForm = (value) => {
  const text = (v) => Array.isArray(v) ? `[${v.map(text).join(',')}]`
    : v !== null && typeof v === 'object'
      ? `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${text(v[k])}`).join(',')}}`
      : JSON.stringify(v);
  return text(value).replaceAll('/', '\\/');
};

// One JSON-RPC call on its own, its reply's bytes as sent (a lone SSE event's data, or the body).
async function rawCall(method, sessionId) {
  const answer = await fetch(endpoint(port), {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`, 'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream', ...(sessionId ? { 'Mcp-Session-Id': sessionId } : {}),
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params: method === 'initialize'
      ? { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } : {} }),
  });
  const body = await answer.text();
  const data = /^data: (.*)$/m.exec(body);
  return { sessionId: answer.headers.get('mcp-session-id'), text: data ? data[1] : body.trim() };
}

await runTest('sdk catalogue', async () => {
  const catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));
  const client = await connectClient(httpTransport(port, token), 'vexa-catalogue-test');

  assert.equal(client.getInstructions() + '\n', readFileSync(instructionsPath, 'utf8'));

  const { tools } = await client.listTools();
  assert.deepEqual(tools, catalogue);
  const ajv = new Ajv({ strict: true });
  for (const tool of tools) assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);

  const { sessionId } = await rawCall('initialize');
  const listed = await rawCall('tools/list', sessionId);
  assert.equal(listed.text, `{"id":1,"jsonrpc":"2.0","result":{"tools":${wireForm(catalogue)}}}`);

  const unknown = await client.callTool({ name: 'session', arguments: { action: 'bogus' } });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, "Error: session: unknown action 'bogus'");

  await client.close();
}, () => { stop(); home.remove(); });
