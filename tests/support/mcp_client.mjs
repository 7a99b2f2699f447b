// What the SDK-client tests share: the reference SDK loaded from the npm
// cache, a private HOME, a server process started in it, and a client that
// connects to it with the bearer token.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const packages = path.join(process.env.VEXA_NPM_CACHE, 'mcp-client');
const sdk = path.join(packages, 'node_modules/@modelcontextprotocol/sdk/dist/esm');
export const loadSdk = (file) => import(pathToFileURL(path.join(sdk, file)).href);
export const requirePackage = (name) => createRequire(path.join(packages, 'package.json'))(name);

const { Client } = await loadSdk('client/index.js');
const { StreamableHTTPClientTransport } = await loadSdk('client/streamableHttp.js');
export { Client, StreamableHTTPClientTransport };

// A fresh HOME with XDG_DATA_HOME inside it, so nothing the server writes
// lands in a real user's folders.
export function privateHome(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share') };
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Starts a test server that takes <token> <log file> and prints "port N"
// once it listens; resolves with the process and its port.
export async function startTestServer(program, token, home) {
  const server = spawn(program, [token, path.join(home.home, 'vexa.log')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: home.env,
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
  const stop = () => {
    server.stdin.end();
    server.kill();
  };
  return { server, port, stop };
}

export const endpoint = (port) => new URL(`http://127.0.0.1:${port}/mcp`);

export function httpTransport(port, token) {
  return new StreamableHTTPClientTransport(endpoint(port), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
}

export async function connectClient(transport, name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// A result that is only an error arrives as its text, marked as an error.
export async function callJson(client, tool, args) {
  const result = await client.callTool({ name: tool, arguments: args });
  const text = result.content[0].text;
  if (result.isError) return { error: text.replace(/^Error: /, '') };
  try {
    return JSON.parse(text);
  } catch {
    return { text };
  }
}

// Runs the body of a test and exits with its outcome; `cleanup` runs either way.
export async function runTest(label, body, cleanup) {
  let failed = false;
  try {
    await body();
    console.log(`${label}: 1 passed, 0 failed`);
  } catch (error) {
    failed = true;
    console.error(error);
    console.log(`${label}: 0 passed, 1 failed`);
  } finally {
    await cleanup?.();
  }
  process.exit(failed ? 1 : 0);
}
