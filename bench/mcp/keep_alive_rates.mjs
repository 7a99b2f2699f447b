// The real vexa and the SDK's reference server (server-everything over
// Streamable HTTP) in the same run, each with tools/list and a cheap call:
//   1. 8 SDK clients at once, each on its kept-alive connection: calls/s, p50, p99;
//   2. one raw client on one kept-alive socket: calls/s, p50, p99.
// Then vexa's figures beside the reference's.
//   node keep_alive_rates.mjs <vexa> [seconds per measurement]
import http from 'node:http';
import {
  Client, StreamableHTTPClientTransport, privateHome, startReferenceServer, startVexa, vexaPort,
} from '../../tests/support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const seconds = Number(process.argv[3] ?? 4);
const sdkClients = 8;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

// Runs `call` in `lanes` loops at once for the measuring time, after a short warm-up.
async function rate(lanes, call) {
  for (let i = 0; i < 20; i++) await Promise.all(lanes.map((lane) => call(lane)));
  const latencies = [];
  const end = performance.now() + seconds * 1000;
  const started = performance.now();
  await Promise.all(lanes.map(async (lane) => {
    while (performance.now() < end) {
      const t = performance.now();
      await call(lane);
      latencies.push(performance.now() - t);
    }
  }));
  const elapsed = (performance.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  return { perSecond: latencies.length / elapsed, p50: percentile(latencies, 0.5), p99: percentile(latencies, 0.99) };
}

// A client of plain HTTP/1.1 requests on one kept-alive socket, as a hand-written client would speak.
function rawClient(url, headers) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let session;
  const post = (message) => new Promise((resolve, reject) => {
    const body = JSON.stringify(message);
    const request = http.request(url, {
      method: 'POST', agent,
      headers: { ...headers, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
        'Content-Length': Buffer.byteLength(body), ...(session ? { 'Mcp-Session-Id': session } : {}) },
    }, (response) => {
      session = response.headers['mcp-session-id'] ?? session;
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (d) => { text += d; });
      response.on('end', () => (response.statusCode < 300 ? resolve(text) : reject(new Error(`${response.statusCode} ${text}`))));
    });
    request.on('error', reject);
    request.end(body);
  });
  return {
    async open() {
      await post({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
      await post({ jsonrpc: '2.0', method: 'notifications/initialized' });
    },
    post,
    close: () => agent.destroy(),
  };
}

async function measure(name, url, headers, cheap) {
  const figures = {};
  const clients = await Promise.all(Array.from({ length: sdkClients }, async () => {
    const client = new Client({ name: 'bench', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
    return client;
  }));
  figures.sdkList = await rate(clients, (c) => c.listTools());
  figures.sdkCall = await rate(clients, async (c) => {
    const result = await c.callTool(cheap);
    if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  });
  await Promise.all(clients.map((c) => c.close()));

  const raw = rawClient(url, headers);
  await raw.open();
  let id = 1;
  figures.rawList = await rate([raw], (r) => r.post({ jsonrpc: '2.0', id: id++, method: 'tools/list' }));
  figures.rawCall = await rate([raw], (r) => r.post({ jsonrpc: '2.0', id: id++, method: 'tools/call', params: cheap }));
  raw.close();
  for (const [what, f] of Object.entries(figures))
    console.log(`${name} ${what}: ${f.perSecond.toFixed(0)} calls/s, p50 ${f.p50.toFixed(3)} ms, p99 ${f.p99.toFixed(3)} ms`);
  return figures;
}

const home = privateHome('vexa-mcp-keep-alive-');
const vexa = await startVexa(vexaProgram, home);
const reference = await startReferenceServer();
try {
  const ours = await measure('vexa', `http://127.0.0.1:${vexaPort}/mcp`, { Authorization: `Bearer ${vexa.config.token}` },
    { name: 'web', arguments: { action: 'gate_status' } });
  const theirs = await measure('server-everything', reference.url, {}, { name: 'echo', arguments: { message: 'hello' } });
  for (const what of Object.keys(ours))
    console.log(`vexa / server-everything ${what}: ${(ours[what].perSecond / theirs[what].perSecond).toFixed(2)}x calls/s, ` +
                `p50 ${(ours[what].p50 / theirs[what].p50).toFixed(2)}x`);
} finally {
  reference.stop();
  await vexa.stop();
  home.remove();
}
process.exit(0);
