// What a real MCP client (the reference SDK) receives from the server:
// the instructions, every tool definition exactly as written, and input
// schemas that a JSON Schema validator compiles.
//   node sdk_catalogue_test.mjs <server program> <catalogue golden> <instructions golden>
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const [serverProgram, cataloguePath, instructionsPath] = process.argv.slice(2);
const packages = path.join(process.env.VEXA_NPM_CACHE, 'mcp-client');
const sdk = path.join(packages, 'node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const Ajv = createRequire(path.join(packages, 'package.json'))('ajv');

const token = 'c0ffee00c0ffee00c0ffee00c0ffee00';
const dir = mkdtempSync(path.join(tmpdir(), 'vexa-catalogue-sdk-'));
const server = spawn(serverProgram, [token, path.join(dir, 'vexa.log')], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data') },
});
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
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'vexa-catalogue-test', version: '1.0.0' });
  await client.connect(transport);

  assert.equal(client.getInstructions(), readFileSync(instructionsPath, 'utf8'));

  const { tools } = await client.listTools();
  assert.deepEqual(tools, JSON.parse(readFileSync(cataloguePath, 'utf8')));
  const ajv = new Ajv({ strict: true });
  for (const tool of tools) assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);

  const unknown = await client.callTool({ name: 'session', arguments: { action: 'bogus' } });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, "Error: session: unknown action 'bogus'");

  await client.close();
  console.log(`sdk catalogue: ${tools.length} tools parsed`);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  server.stdin.end();
  server.kill();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
