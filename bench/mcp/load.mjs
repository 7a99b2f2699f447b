// Vexa's endpoint and the SDK's reference server (server-everything over
// Streamable HTTP) under the same load, in the same run:
//   1. 64 clients, each making 1,000 tools/call of "echo" one after another:
//      calls/s, p50/p99 latency, errors and lost replies;
//   2. one client's calls alone, then beside 2,000 idle open connections.
//   node load.mjs <mcp_test_server program> [clients] [calls per client]
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  Client, StreamableHTTPClientTransport, startReferenceServer, startTestServer,
} from '../../tests/support/mcp_client.mjs';

const clients = Number(process.argv[3] ?? 64);
const callsPerClient = Number(process.argv[4] ?? 1000);
const idleCount = 2000;
const probeCalls = 300;
const token = 'b00b5c0ffee0b00b5c0ffee0b00b5c0f';

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const ms = (ns) => (Number(ns) / 1e6).toFixed(2);

async function connect(url, headers) {
  const client = new Client({ name: 'load', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

// One client's calls in sequence; every reply must echo its own message.
async function callRun(client, count, tag, latencies) {
  let errors = 0;
  for (let i = 0; i < count; i++) {
    const message = `${tag}-${i}`;
    const started = process.hrtime.bigint();
    try {
      const result = await client.callTool({ name: 'echo', arguments: { message } });
      if (result.isError || !result.content[0].text.includes(message)) errors++;
    } catch {
      errors++;
    }
    latencies.push(process.hrtime.bigint() - started);
  }
  return errors;
}

function openIdle(port, count) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    sockets.push(socket);
  }
  return new Promise((resolve) => setTimeout(() => resolve(sockets), 1000));
}

async function measure(name, url, headers, port) {
  const many = await Promise.all(Array.from({ length: clients }, () => connect(url, headers)));
  const latencies = [];
  const started = process.hrtime.bigint();
  const errors = (await Promise.all(many.map((c, i) => callRun(c, callsPerClient, `c${i}`, latencies))))
    .reduce((a, b) => a + b, 0);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await Promise.all(many.map((c) => c.close()));
  latencies.sort((a, b) => (a < b ? -1 : 1));
  const expected = clients * callsPerClient;
  console.log(`${name}: ${(latencies.length / seconds).toFixed(0)} calls/s with ${clients} clients, ` +
              `p50 ${ms(percentile(latencies, 0.5))} ms, p99 ${ms(percentile(latencies, 0.99))} ms, ` +
              `${errors} errors, ${expected - latencies.length + errors} lost or wrong of ${expected}`);

  const probe = await connect(url, headers);
  const alone = [];
  await callRun(probe, probeCalls, 'alone', alone);
  const idle = await openIdle(port, idleCount);
  const beside = [];
  const besideErrors = await callRun(probe, probeCalls, 'beside', beside);
  const stillOpen = idle.filter((s) => !s.destroyed && s.readyState === 'open').length;
  for (const socket of idle) socket.destroy();
  await probe.close();
  for (const list of [alone, beside]) list.sort((a, b) => (a < b ? -1 : 1));
  console.log(`${name}: one client p50/p99 ${ms(percentile(alone, 0.5))}/${ms(percentile(alone, 0.99))} ms alone, ` +
              `${ms(percentile(beside, 0.5))}/${ms(percentile(beside, 0.99))} ms beside ${idleCount} idle ` +
              `connections (${stillOpen} open at the end), ${besideErrors} errors`);
}

const dir = { home: mkdtempSync(path.join(tmpdir(), 'vexa-mcp-load-')) };
const vexa = await startTestServer(process.argv[2], token, dir);
const reference = await startReferenceServer();
try {
  await measure('vexa', `http://127.0.0.1:${vexa.port}/mcp`, { Authorization: `Bearer ${token}` }, vexa.port);
  await measure('server-everything', reference.url, {}, reference.port);
} finally {
  vexa.stop();
  reference.stop();
  rmSync(dir.home, { recursive: true, force: true });
}
process.exit(0);
