// A switch to a tab as the npm ws package does it: a raw WebSocket to the
// tab, then the commands of a session's preparation, one after the other:
//   node ws_switch.js <port> <script> <targetId>...
// prints {"median"} in microseconds per tab, connection included.
const WebSocket = require('ws');
const http = require('http');

const getJson = (port, path) => new Promise((resolve, reject) => {
  http.get({ host: '127.0.0.1', port, path }, (response) => {
    let body = '';
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => resolve(JSON.parse(body)));
  }).on('error', reject);
});

async function prepare(url, script) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  socket._socket.setNoDelay(true);
  let next = 0;
  const waiting = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data);
    if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message.result || {});
      waiting.delete(message.id);
    }
  });
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  await send('Page.enable');
  await send('Runtime.enable');
  await send('Network.enable');
  await send('Page.setLifecycleEventsEnabled', { enabled: true });
  await send('Page.addScriptToEvaluateOnNewDocument', { source: script, worldName: 'vexa' });
  const tree = await send('Page.getFrameTree');
  const world = await send('Page.createIsolatedWorld',
    { frameId: tree.frameTree.frame.id, worldName: 'vexa', grantUniveralAccess: false });
  await send('Runtime.evaluate', { expression: script, contextId: world.executionContextId, returnByValue: true });
  socket.close();
}

(async () => {
  const [port, scriptFile, ...targets] = [Number(process.argv[2]), process.argv[3], ...process.argv.slice(4)];
  const script = require('fs').readFileSync(scriptFile, 'utf8');
  const samples = [];
  for (const target of targets) {
    const start = process.hrtime.bigint();
    const listed = (await getJson(port, '/json')).find((t) => t.id === target);
    await prepare(listed.webSocketDebuggerUrl, script);
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  samples.sort((a, b) => a - b);
  console.log(JSON.stringify({ median: samples[Math.floor(samples.length / 2)] }));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
