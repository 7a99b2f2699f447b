// The commands of a session's preparation, sent by the npm reference client
// on fresh tabs: node cri_prepare.js <port> <script> <targetId>...; prints
// {"median"} in microseconds per tab (connection excluded).
const CDP = require('chrome-remote-interface');

(async () => {
  const [port, script, ...targets] = [Number(process.argv[2]), process.argv[3], ...process.argv.slice(4)];
  const samples = [];
  for (const target of targets) {
    const client = await CDP({ host: '127.0.0.1', port, target, local: true });
    const start = process.hrtime.bigint();
    for (const method of ['Runtime.executionContextCreated', 'Runtime.executionContextDestroyed',
      'Runtime.executionContextsCleared', 'Page.frameNavigated', 'Page.lifecycleEvent',
      'Network.requestWillBeSent', 'Network.loadingFinished', 'Network.loadingFailed',
      'Network.responseReceived', 'Page.javascriptDialogOpening', 'Page.javascriptDialogClosed']) {
      client.on(method, () => {});
    }
    await client.send('Page.enable');
    await client.send('Runtime.enable');
    await client.send('Network.enable');
    await client.send('Page.setLifecycleEventsEnabled', { enabled: true });
    await client.send('Page.addScriptToEvaluateOnNewDocument', { source: script, worldName: 'vexa' });
    const tree = await client.send('Page.getFrameTree');
    const world = await client.send('Page.createIsolatedWorld',
      { frameId: tree.frameTree.frame.id, worldName: 'vexa', grantUniveralAccess: false });
    await client.send('Runtime.evaluate',
      { expression: script, contextId: world.executionContextId, returnByValue: true });
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
    await client.close();
  }
  samples.sort((a, b) => a - b);
  console.log(JSON.stringify({ median: samples[Math.floor(samples.length / 2)] }));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
