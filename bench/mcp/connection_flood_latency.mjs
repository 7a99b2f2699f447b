// The token holder's calls while another process floods the real vexa, run
// with 1,024 descriptors, with idle connections (as many as it can hold,
// opening a new one for each that vexa closes): 40 tool calls a second apart,
// from an SDK client on its kept-alive connection and from a raw client that
// opens a new connection for every call. Reports, for each, how many were
// answered and the median and slowest latency; the target is every call
// answered within 1 s.
//   node connection_flood_latency.mjs <vexa> [calls]
import http from 'node:http';
import { startConnectionFlood } from '../../tests/support/connection_flood.mjs';
import { callJson, connectClient, httpTransport, privateHome, sleep, startVexa, vexaPort } from '../../tests/support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const calls = Number(process.argv[3] ?? 40);
const descriptorLimit = 1024;
const callTimeoutMs = 10_000;
const call = { name: 'web', arguments: { action: 'gate_status' } };

// One POST on a connection of its own, closed after the answer.
function freshConnectionCall(token, id) {
  const body = JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: call });
  return new Promise((resolve, reject) => {
    const request = http.request(`http://127.0.0.1:${vexaPort}/mcp`, {
      method: 'POST', agent: false, timeout: callTimeoutMs,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json',
        'Content-Length': Buffer.byteLength(body), Connection: 'close' },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (d) => { text += d; });
      response.on('end', () => {
        const answer = response.statusCode === 200 ? JSON.parse(text) : null;
        if (answer?.result && !answer.result.isError) resolve();
        else reject(new Error(`${response.statusCode} ${text}`));
      });
    });
    request.on('timeout', () => request.destroy(new Error('timed out')));
    request.on('error', reject);
    request.end(body);
  });
}

async function measure(label, once) {
  const latencies = [];
  const failures = [];
  for (let i = 0; i < calls; ++i) {
    if (i > 0) await sleep(1000);
    const started = performance.now();
    try {
      await once(i);
      latencies.push(performance.now() - started);
    } catch (error) {
      failures.push(error.message);
    }
  }
  latencies.sort((a, b) => a - b);
  const median = latencies.length ? latencies[Math.floor(latencies.length / 2)] : NaN;
  const slowest = latencies.length ? latencies[latencies.length - 1] : NaN;
  const withinASecond = latencies.filter((ms) => ms <= 1000).length;
  console.log(`${label}: answered ${latencies.length} of ${calls}, ${withinASecond} within 1 s; ` +
              `median ${median.toFixed(1)} ms, max ${slowest.toFixed(1)} ms` +
              (failures.length ? `; failures: ${[...new Set(failures)].join(' | ')}` : ''));
}

const home = privateHome('vexa-flood-bench-');
const vexa = await startVexa(vexaProgram, home, {}, { descriptorLimit });
const token = vexa.config.token;
const flood = startConnectionFlood(vexaPort);
try {
  await flood.until((f) => (f.holding > descriptorLimit || f.outOfDescriptors) && f.shed > 0,
                    'reach the descriptor limit', 60_000);
  // The SDK client connects under the flood too; a failed initialize fails each of its calls.
  const client = await connectClient(httpTransport(vexaPort, token), 'vexa-flood-bench').catch((error) => error);
  await measure('kept-alive SDK client', async () => {
    if (client instanceof Error) throw new Error(`initialize failed: ${client.message}`);
    const answer = await callJson(client, call.name, call.arguments, { timeout: callTimeoutMs });
    if (answer.error) throw new Error(answer.error);
  });
  if (!(client instanceof Error)) await client.close().catch(() => {});
  await measure('a new connection per call', (i) => freshConnectionCall(token, i + 1));
  const figures = flood.figures();
  console.log(`flood: holding ${figures.holding} connections (${figures.connected} connected), ` +
              `${figures.shed} closed by vexa${figures.outOfDescriptors ? ', at its own descriptor limit' : ''}`);
} finally {
  await flood.stop();
  await vexa.stop();
  home.remove();
}
process.exit(0);
