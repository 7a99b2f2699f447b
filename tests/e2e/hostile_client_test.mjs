// The real vexa, run with 1,024 descriptors, against a hostile local client:
// thousands of idle connections while a real client works, a stalled
// unauthenticated body, and JSON nested 100k deep over HTTP and through the
// bridge.
//   node hostile_client_test.mjs <vexa> <vexa-bridge>
import { spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { connectClient, httpTransport, privateHome, runTest, sleep, startVexa, statusKb, vexaPort, waitFor } from '../support/mcp_client.mjs';

const [vexaProgram, bridgeProgram] = process.argv.slice(2);
const home = privateHome('vexa-hostile-');
const vexa = await startVexa(vexaProgram, home, {}, { descriptorLimit: 1024 });
const token = vexa.config.token;
const alive = () => vexa.state.exit === null;
const residentKb = () => statusKb(vexa.vexa.pid, 'VmRSS');

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const nestedObjects = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
const deepBodies = {
  'an id nested 100k deep': `{"jsonrpc":"2.0","method":"ping","id":${nested(100_000)}}`,
  'arguments nested 100k deep':
    `{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"system","arguments":${nestedObjects(100_000)}}}`,
};

// Connections that say a little or nothing and then wait; each counts as
// closed once the server has closed it.
function idleConnections(count) {
  const openings = [
    '',
    'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n',
    `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\nContent-Length: 1000\r\n\r\n{"jsonrpc"`,
  ];
  const state = { closed: 0, sockets: [] };
  for (let i = 0; i < count; ++i) {
    const socket = net.connect(vexaPort, '127.0.0.1');
    socket.on('connect', () => { if (openings[i % 3]) socket.write(openings[i % 3]); });
    socket.on('error', () => {});
    socket.on('close', () => { ++state.closed; });
    state.sockets.push(socket);
  }
  return state;
}

async function timedClientRound() {
  const started = Date.now();
  const client = await connectClient(httpTransport(vexaPort, token), 'vexa-hostile-real-client');
  const { tools } = await client.listTools();
  assert.equal(tools.length, 13);
  await client.ping();
  await client.close();
  return Date.now() - started;
}

async function post(body, headers = {}) {
  const answer = await fetch(`http://127.0.0.1:${vexaPort}/mcp`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...headers },
    body,
  });
  return { status: answer.status, body: await answer.text() };
}

async function bridgeReplies(lines) {
  const bridge = spawn(bridgeProgram, [], { env: home.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const replies = readline.createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
  const out = [];
  for (const line of lines) {
    bridge.stdin.write(line + '\n');
    out.push(JSON.parse((await replies.next()).value));
  }
  bridge.stdin.end();
  return out;
}

await runTest('hostile client', async () => {
  // 5,000 idle connections against 1,024 descriptors: the real client is
  // served meanwhile, and the deadlines close every one of them.
  const quietMs = await timedClientRound();
  const idle = idleConnections(5000);
  await sleep(2000);
  const busyMs = await timedClientRound();
  console.log(`real client round: ${quietMs} ms alone, ${busyMs} ms beside 5,000 idle connections`);
  assert.ok(alive(), 'vexa ended under idle connections');
  await waitFor(() => idle.closed === 5000, `the idle connections to be closed (${idle.closed} so far)`, 60_000);
  assert.ok(alive());
  await timedClientRound();

  // A 60 MiB body without a token is refused at its head and never read.
  const before = residentKb();
  const stalled = net.connect(vexaPort, '127.0.0.1');
  stalled.on('error', () => {});
  const sent = Date.now();
  const firstBytes = new Promise((resolve) => stalled.once('data', (d) => resolve(d.toString())));
  stalled.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${60 << 20}\r\n\r\n`);
  stalled.write(Buffer.alloc(60 << 20, 'x'));
  const answer = await firstBytes;
  assert.match(answer, /^HTTP\/1\.1 401 Unauthorized\r\n/);
  // Well inside the 30 s a paused body is given, with room for a loaded machine.
  assert.ok(Date.now() - sent < 10_000, `401 after ${Date.now() - sent} ms`);
  await sleep(1000);
  stalled.destroy();
  const grownKb = residentKb() - before;
  console.log(`resident memory after the stalled body: ${grownKb} KiB more`);
  assert.ok(grownKb < 30 * 1024, `vexa grew by ${grownKb} KiB`);

  // JSON nested 100k deep answers a parse error, directly and through the bridge.
  for (const [name, body] of Object.entries(deepBodies)) {
    const reply = await post(body);
    assert.equal(reply.status, 200, name);
    assert.deepEqual(JSON.parse(reply.body).error, { code: -32700, message: 'Parse error' }, name);
  }
  const bridged = await bridgeReplies(Object.values(deepBodies));
  for (const reply of bridged) assert.equal(reply.error.code, -32700, JSON.stringify(reply));
  assert.ok(alive(), 'vexa ended on deep JSON');
  await timedClientRound();
}, async () => {
  await vexa.stop();
  home.remove();
});
