// tools/list round trips per second over loopback, from this client process,
// against Vexa's endpoint and against the SDK's reference server
// (server-everything over Streamable HTTP), in the same run.
//   node list_roundtrips.mjs <mcp_test_server program> [seconds per server]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const cache = path.join(process.env.VEXA_NPM_CACHE ?? path.join(process.env.HOME, '.cache/vexa-npm'), 'mcp-client/node_modules');
const sdk = path.join(cache, '@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

const seconds = Number(process.argv[3] ?? 5);
const token = 'b00b5c0ffee0b00b5c0ffee0b00b5c0f';

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function waitFor(child, stream, pattern) {
  return new Promise((resolve, reject) => {
    let out = '';
    child[stream].on('data', (chunk) => {
      out += chunk;
      const m = out.match(pattern);
      if (m) resolve(m);
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)));
  });
}

async function measure(name, url, headers) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  let bytes = JSON.stringify((await client.listTools()).tools).length;
  for (let i = 0; i < 50; i++) await client.listTools();  // warm up
  let count = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(seconds * 1e9);
  while (process.hrtime.bigint() < end) {
    await client.listTools();
    count++;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  await client.close();
  const rate = count / elapsed;
  console.log(`${name}: ${rate.toFixed(0)} tools/list round trips/s (${count} in ${elapsed.toFixed(2)} s, ${bytes} bytes of tools)`);
  return rate;
}

const dir = mkdtempSync(path.join(tmpdir(), 'vexa-mcp-bench-'));
const vexa = spawn(process.argv[2], [token, path.join(dir, 'vexa.log')], { stdio: ['pipe', 'pipe', 'inherit'] });
const referencePort = await freePort();
const reference = spawn(process.execPath,
  [path.join(cache, '@modelcontextprotocol/server-everything/dist/index.js'), 'streamableHttp'],
  { env: { ...process.env, PORT: String(referencePort) }, stdio: ['ignore', 'ignore', 'pipe'] });
try {
  const [, vexaPort] = await waitFor(vexa, 'stdout', /port (\d+)/);
  await waitFor(reference, 'stderr', /listening on port/i);
  const ours = await measure('vexa', `http://127.0.0.1:${vexaPort}/mcp`, { Authorization: `Bearer ${token}` });
  const theirs = await measure('server-everything', `http://127.0.0.1:${referencePort}/mcp`, {});
  console.log(`ratio vexa / server-everything: ${(ours / theirs).toFixed(2)}`);
} finally {
  vexa.stdin.end();
  vexa.kill();
  reference.kill();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(0);
