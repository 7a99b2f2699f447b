// What a real MCP client (the reference SDK) receives from the server:
// the instructions, every tool definition exactly as written, and input
// schemas that a JSON Schema validator compiles.
//   node sdk_catalogue_test.mjs <server program> <catalogue golden> <instructions golden>
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { connectClient, httpTransport, privateHome, requirePackage, runTest, startTestServer } from '../support/mcp_client.mjs';

const [serverProgram, cataloguePath, instructionsPath] = process.argv.slice(2);
const Ajv = requirePackage('ajv');

const token = 'c0ffee00c0ffee00c0ffee00c0ffee00';
const home = privateHome('vexa-catalogue-sdk-');
const { port, stop } = await startTestServer(serverProgram, token, home);

await runTest('sdk catalogue', async () => {
  const client = await connectClient(httpTransport(port, token), 'vexa-catalogue-test');

  assert.equal(client.getInstructions(), readFileSync(instructionsPath, 'utf8'));

  const { tools } = await client.listTools();
  assert.deepEqual(tools, JSON.parse(readFileSync(cataloguePath, 'utf8')));
  const ajv = new Ajv({ strict: true });
  for (const tool of tools) assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);

  const unknown = await client.callTool({ name: 'session', arguments: { action: 'bogus' } });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, "Error: session: unknown action 'bogus'");

  await client.close();
}, () => { stop(); home.remove(); });
