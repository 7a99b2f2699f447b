// A listener of another user that takes port 19820 for a few milliseconds at
// a time, for the whole test, while the bridge answers a few hundred
// requests: it never receives the token or any request. The bridge's answers
// are its own errors, or real answers once the vexa it relaunches holds the
// port. The listener runs as nobody (uid 65534), so the test needs root.
//   node port_race_test.mjs <vexa-bridge>
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { headlessEnv, privateHome, runTest, startVexa, vexaPort, waitFor } from '../support/mcp_client.mjs';

const [bridgeProgram] = process.argv.slice(2);
if (process.getuid() !== 0) {
  console.log('skipped: the listener must run as another user, which needs root');
  process.exit(0);
}
const vexaProgram = path.join(path.dirname(bridgeProgram), 'vexa');
const requestCount = 300;

const listenerScript = `
  const net = require('node:net');
  const port = Number(process.argv[1]);
  let connections = 0, announced = false;
  function up() {
    const server = net.createServer((socket) => {
      connections++;
      socket.on('data', (d) => process.stdout.write('received ' + JSON.stringify(d.toString()) + '\\n'));
      socket.on('error', () => {});
    });
    server.once('error', () => setTimeout(up, 2));
    server.listen({ port, host: '127.0.0.1', exclusive: true }, () => {
      if (!announced) process.stdout.write('listening\\n');
      announced = true;
      setTimeout(() => server.close(() => setTimeout(up, 1)), 3);
    });
  }
  setInterval(() => process.stdout.write('connections ' + connections + '\\n'), 200);
  up();`;

// The vexa processes running with this test's home folder.
const vexaProcessesOf = (home) => readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
  try {
    return path.basename(readlinkSync(`/proc/${pid}/exe`)) === 'vexa' &&
      readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`);
  } catch {
    return false;
  }
}).map(Number);

// The vexas the bridge launched while the listener held the port end on their
// own, and may be gone between the listing and the signal.
const signal = (pid, name) => {
  try {
    process.kill(pid, name);
  } catch (e) {
    if (e.code !== 'ESRCH') throw e;
  }
};

const home = privateHome('vexa-port-race-');
let listener, bridge;

await runTest('bridge against a listener of another user that comes and goes', async () => {
  // A first run leaves vexa's token in the configuration the bridge reads.
  const first = await startVexa(vexaProgram, home);
  const token = first.config.token;
  assert.match(token, /^[0-9a-f]{32}$/);
  await first.stop();

  listener = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--',
                               process.execPath, '-e', listenerScript, String(vexaPort)]);
  let listenerSaw = '';
  let leaked;
  // Fails the wait for an answer the moment the listener reads a byte.
  const leak = new Promise((_, reject) => { leaked = reject; });
  leak.catch(() => {});
  listener.stdout.on('data', (d) => {
    listenerSaw += d;
    if (listenerSaw.includes('received')) leaked(new Error(`the listener received a request: ${listenerSaw.slice(0, 500)}`));
  });
  await waitFor(() => listenerSaw.includes('listening'), 'the listener to listen', 10_000);

  bridge = spawn(bridgeProgram, [], { env: headlessEnv(home) });
  let stderr = '';
  bridge.stderr.on('data', (d) => { stderr += d; });
  const lines = readline.createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
  const replyTo = async (id) => {
    for (;;) {
      const next = await Promise.race([lines.next(), leak,
        new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer to ${id}`)), 60_000))]);
      assert.ok(!next.done, `the bridge ended before answering ${id}: ${stderr}`);
      const message = JSON.parse(next.value);
      if (message.id === id) return message;  // event-stream lines carry no id of ours
    }
  };

  // A few hundred requests, and on until the vexa the bridge relaunches has
  // won the port and answered a few.
  let real = 0, refusedForeign = 0, sent = 0;
  const giveUpAt = Date.now() + 150_000;
  for (let id = 1; id <= requestCount || (real < 10 && Date.now() < giveUpAt); id++) {
    sent = id;
    // Now and then a new session, so that event streams open under the race too.
    const request = id % 25 === 1
      ? { jsonrpc: '2.0', id, method: 'initialize',
          params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'race', version: '1' } } }
      : { jsonrpc: '2.0', id, method: 'ping' };
    bridge.stdin.write(JSON.stringify(request) + '\n');
    const reply = await replyTo(id);
    if (reply.result) {
      real++;
      continue;
    }
    assert.equal(reply.error?.code, -32000, JSON.stringify(reply));
    assert.match(reply.error.message, /^Vexa bridge: /);
    if (/held by another user \(uid 65534\)/.test(reply.error.message)) refusedForeign++;
  }
  bridge.stdin.end();
  await new Promise((r) => bridge.once('exit', r));

  const connections = Math.max(0, ...[...listenerSaw.matchAll(/connections (\d+)/g)].map((m) => Number(m[1])));
  console.log(`${sent} requests: ${real} real answers, ${refusedForeign} refused on another user's connection; ` +
              `the listener took ${connections} connections`);
  assert.ok(!listenerSaw.includes(token), 'the listener received the token');
  assert.ok(!listenerSaw.includes('received'), `the listener received a request: ${listenerSaw.slice(0, 500)}`);
  assert.ok(real >= 10, `vexa answered ${real} times: ${stderr.slice(-2000)}`);
}, async () => {
  bridge?.kill();
  listener?.kill();
  for (const pid of vexaProcessesOf(home.home)) {
    signal(pid, 'SIGTERM');
    await waitFor(() => !vexaProcessesOf(home.home).includes(pid), 'vexa to end', 15_000)
      .catch(() => signal(pid, 'SIGKILL'));
  }
  home.remove();
});
