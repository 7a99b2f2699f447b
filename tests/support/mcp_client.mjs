// What the SDK-client tests share: the reference SDK loaded from the npm
// cache, a private HOME, a server process started in it, and a client that
// connects to it with the bearer token.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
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
// lands in a real user's folders. A stub npx comes first on PATH: vexa hands
// its skills to npx at launch, and the machine's own would fetch a package.
// The stub appends its arguments, one a line, to <home>/npx-calls.
export function privateHome(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const stubBin = path.join(home, 'stub-bin');
  mkdirSync(stubBin);
  writeFileSync(path.join(stubBin, 'npx'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${path.join(home, 'npx-calls')}'\n`);
  chmodSync(path.join(stubBin, 'npx'), 0o700);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    PATH: `${stubBin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
  };
  return { home, env, remove: () => removeWhileSettling(home) };
}

// A browser that is ending may still write into its profile while the folder
// is removed (ENOTEMPTY): try again for up to ten seconds.
function removeWhileSettling(folder) {
  for (let attempt = 0; ; attempt++) {
    try {
      rmSync(folder, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt === 40) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250);
    }
  }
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

// A port nothing listens on at the moment of the call.
export const freePort = () => new Promise((resolve) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

// The SDK's reference server (server-everything over Streamable HTTP) on a
// free loopback port, for benchmarks that measure beside it.
export async function startReferenceServer() {
  const port = await freePort();
  const server = spawn(process.execPath,
    [path.join(packages, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js'), 'streamableHttp'],
    { env: { ...process.env, PORT: String(port) }, stdio: ['ignore', 'ignore', 'pipe'] });
  await new Promise((resolve, reject) => {
    let out = '';
    server.stderr.on('data', (d) => { out += d; if (/listening on port/i.test(out)) resolve(); });
    server.on('exit', (code) => reject(new Error(`the reference server ended with ${code}: ${out}`)));
  });
  return { port, url: `http://127.0.0.1:${port}/mcp`, stop: () => server.kill() };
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
export async function callJson(client, tool, args, options) {
  const result = await client.callTool({ name: tool, arguments: args }, undefined, options);
  const text = result.content[0].text;
  if (result.isError) return { error: text.replace(/^Error: /, '') };
  try {
    return JSON.parse(text);
  } catch {
    return { text };
  }
}

// The answer of a call as an object; an error answer is marked `isError`
// and keeps the fields its JSON carries. Text recognition on a busy machine
// can outlast the client's default minute.
export async function callAnswer(client, tool, args) {
  const raw = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 180_000 });
  const text = raw.content[0].text;
  if (!raw.isError) return JSON.parse(text);
  const error = text.replace(/^Error: /, '');
  return { isError: true, ...(error.startsWith('{') ? JSON.parse(error) : { error }) };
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

// The real vexa listens on this fixed port, so its tests hold the port lock.
export const vexaPort = 19820;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const portAnswers = () => new Promise((resolve) => {
  const socket = net.connect(vexaPort, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

export async function waitFor(condition, what, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (await condition()) return;
  throw new Error(`timed out waiting for ${what}`);
}

// The environment of a headless vexa in a private HOME.
export function headlessEnv(home, extra = {}) {
  const env = { ...home.env, QT_QPA_PLATFORM: 'offscreen', ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

// Children that end with this script, as they would not when a signal ends
// it (a test past its time, an interrupted run): a vexa left on the port
// fails the next test that starts one. Returns the child.
const ownChildren = new Set();
let endingWithScript = false;
export function endsWithScript(child) {
  if (!endingWithScript) {
    endingWithScript = true;
    process.on('exit', () => endOwnChildren('SIGTERM'));
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.once(signal, () => endOwnChildrenThenDie(signal));
  }
  ownChildren.add(child);
  child.once('exit', () => ownChildren.delete(child));
  return child;
}

function endOwnChildren(signal) {
  for (const child of ownChildren) child.kill(signal);
}

// vexa ends its Chromium before it ends itself; one that does not end in
// time is killed, and the script ends by the signal it got.
async function endOwnChildrenThenDie(signal) {
  const ending = Promise.all([...ownChildren].map((child) =>
    new Promise((resolve) => child.once('exit', resolve))));
  endOwnChildren('SIGTERM');
  await Promise.race([ending, sleep(15_000)]);
  endOwnChildren('SIGKILL');
  process.kill(process.pid, signal);
}

// Starts the real vexa once the port is free and resolves when it listens,
// with its config (token and port) read back. `descriptorLimit` runs it with
// soft and hard RLIMIT_NOFILE at that value; `desktop` keeps the display and
// session bus the test runs in; `wrapper` is a command line that ends with
// running vexa, whose path is appended to it.
export async function startVexa(program, home, extraEnv = {}, { descriptorLimit, desktop = false, wrapper } = {}) {
  await waitFor(async () => !(await portAnswers()), `port ${vexaPort} to be free`, 90_000);
  const env = desktop ? { ...home.env, ...extraEnv } : headlessEnv(home, extraEnv);
  const [command, args] = descriptorLimit
    ? ['prlimit', [`--nofile=${descriptorLimit}:${descriptorLimit}`, '--', program]]
    : wrapper ? [wrapper[0], [...wrapper.slice(1), program]] : [program, []];
  const vexa = endsWithScript(spawn(command, args, { env, stdio: ['ignore', 'ignore', 'inherit'] }));
  const state = { exit: null };
  vexa.on('exit', (code, signal) => { state.exit = { code, signal }; });
  const configPath = path.join(home.home, '.vexa/config.json');
  await waitFor(async () => state.exit === null && existsSync(configPath) && (await portAnswers()), 'vexa to listen', 30_000);
  const config = JSON.parse(readFileSync(configPath, 'utf8'));
  const stop = async () => {
    if (state.exit !== null) return;
    vexa.kill('SIGTERM');
    await waitFor(() => state.exit !== null, 'vexa to end', 15_000).catch(() => vexa.kill('SIGKILL'));
  };
  return { vexa, config, state, stop };
}

// What one vexa alone logs. Every vexa on the machine appends to
// /tmp/vexa.log, so a test that reads the log runs its vexa through
// `wrapper` (for startVexa, before any wrapper of its own): in a mount
// namespace of its own, where that path is a private file in HOME.
// `fromNow` answers a reader of what is logged after the call.
export function privateLog(home) {
  const file = path.join(home.home, 'vexa.log');
  writeFileSync(file, '');
  const script = 'touch /tmp/vexa.log 2>/dev/null; mount --bind "$0" /tmp/vexa.log && exec "$@"';
  const user = process.getuid() === 0 ? [] : ['--map-root-user'];
  return {
    wrapper: ['unshare', '--mount', '--propagation', 'private', ...user, 'sh', '-c', script, file],
    read: () => readFileSync(file, 'utf8'),
    fromNow: () => {
      const size = statSync(file).size;
      return () => readFileSync(file).subarray(size).toString();
    },
  };
}

// A kB figure ("VmRSS", "RssFile", …) of a running process's status.
export const statusKb = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

