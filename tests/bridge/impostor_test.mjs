// With another user listening on the configured port, the bridge keeps its
// token: it refuses with a message and a JSON-RPC error line, and does not
// launch vexa. The impostor runs as nobody (uid 65534), so the test needs root.
//   node impostor_test.mjs <vexa-bridge>
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { privateHome, runTest } from '../support/mcp_client.mjs';

const [bridgeProgram] = process.argv.slice(2);
if (process.getuid() !== 0) {
  console.log('skipped: the impostor must run as another user, which needs root');
  process.exit(0);
}

const freePort = () => new Promise((resolve) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

const impostorScript = `
  const server = require('node:net').createServer((socket) => {
    socket.on('data', (d) => process.stdout.write('received ' + JSON.stringify(d.toString()) + '\\n'));
  });
  server.listen(Number(process.argv[1]), '127.0.0.1', () => process.stdout.write('listening\\n'));`;

const token = 'feedc0defeedc0defeedc0defeedc0de';
const port = await freePort();
const home = privateHome('vexa-impostor-');
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700 });
writeFileSync(path.join(home.home, '.vexa/config.json'), JSON.stringify({ token, port }), { mode: 0o600 });

const impostor = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--',
                                   process.execPath, '-e', impostorScript, String(port)]);
let impostorSaw = '';
impostor.stdout.on('data', (d) => { impostorSaw += d; });
let bridge;

await runTest('bridge and an impostor', async () => {
  for (const end = Date.now() + 10_000; !impostorSaw.includes('listening'); await new Promise((r) => setTimeout(r, 50)))
    if (Date.now() > end) throw new Error('the impostor never listened');

  bridge = spawn(bridgeProgram, [], { env: home.env });
  let stderr = '';
  bridge.stderr.on('data', (d) => { stderr += d; });
  const lines = readline.createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
  bridge.stdin.write('{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n');
  const reply = JSON.parse((await lines.next()).value);
  assert.equal(reply.id, 1);
  assert.equal(reply.error.code, -32000);
  assert.match(reply.error.message, new RegExp(`^Vexa bridge: port ${port} is held by another user \\(uid 65534\\)`));
  bridge.stdin.end();
  await new Promise((r) => bridge.once('exit', r));
  assert.match(stderr, /held by another user/);
  assert.doesNotMatch(stderr, /launching/);
  assert.ok(!impostorSaw.includes(token), `the impostor received the token: ${impostorSaw}`);
  assert.ok(!impostorSaw.includes('received'), `the impostor received a request: ${impostorSaw}`);
}, async () => {
  bridge?.kill();
  impostor.kill();
  home.remove();
});
