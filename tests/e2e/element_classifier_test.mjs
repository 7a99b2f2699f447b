// The element classifier in the running vexa, in a fresh HOME: without its
// model folder it logs one failed load and a web start's scan only counts the
// page's nodes; with the generated tiny model in the support folder's models
// it loads, passes its smoke prediction, and the scan's nodes and tools are
// classified.
//   node element_classifier_test.mjs <vexa> <make-tiny-dom-classifier>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, privateLog, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, makeModel] = process.argv.slice(2);
const page = `<title>Shop</title>
<main><h2>Latest news</h2>
<form aria-label="Checkout"><label>Email <input name="email"></label>
<button type="button">Add to Cart</button><button type="button">Buy now</button></form></main>`;
const site = await fixtureSite({ '/shop.html': page });

const homes = [];
let vexa = null;
let client = null;

async function run(home, check) {
  const chromium = closedNetworkChromium(home);
  // Its own log: another vexa starting meanwhile logs a failed load too.
  const { wrapper, read: log } = privateLog(home);
  vexa = await startVexa(vexaProgram, home, chromium.env, { wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-element-classifier-test');
  await check(log, async () => {
    const started = await callJson(client, 'web', { action: 'start', url: site.url('/shop.html') });
    assert.equal(started.error, undefined, JSON.stringify(started));
    assert.equal(started.title, 'Shop');
  });
  await stop(home);
}

async function stop(home) {
  await client?.close().catch(() => {});
  await vexa?.stop();
  client = null;
  vexa = null;
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
}

const lines = (text, pattern) => text.split('\n').filter((line) => pattern.test(line));

await runTest('element classifier', async () => {
  const bare = privateHome('vexa-classifier-bare-');
  homes.push(bare);
  await run(bare, async (log, scan) => {
    await waitFor(() => /\[dom-classifier\] load failed: /.test(log()), 'the failed load', 60_000);
    await scan();
    await waitFor(() => /\[dom-classifier\] observe\[fuse-scan\] nodes=\d+ candidates=\d+/.test(log()),
      'the observed tree', 20_000);
    const text = log();
    const failed = lines(text, /\[dom-classifier\] load failed: /);
    assert.equal(failed.length, 1, text);
    assert.match(failed[0], /missing bundled artifact\(s\) in Resources\/dom_classifier/);
    assert.deepEqual(lines(text, /\[dom-classifier\] classify\[/), []);
  });

  const modelled = privateHome('vexa-classifier-model-');
  homes.push(modelled);
  execFileSync(makeModel, [path.join(modelled.home, '.local/share/Vexa/models/dom_classifier')]);
  await run(modelled, async (log, scan) => {
    await waitFor(() => /\[dom-classifier\] smoke predict/.test(log()), 'the smoke prediction', 60_000);
    const loaded = log();
    assert.match(loaded, /\[dom-classifier\] loaded in \d+\.\d ms/);
    assert.match(loaded, /\[dom-classifier\] smoke predict 'role=button name='Add to Cart' in=section' → cart_action conf=1\.000 in \d+\.\d\d ms/);
    await scan();
    const classified = [
      /\[dom-classifier\] observe\[fuse-scan\] nodes=\d+ candidates=\d+ extract=[\d.]+ms \[.*button=2/,
      /\[dom-classifier\] classify\[fuse-scan\] n=\d+ in [\d.]+ms \([\d.]+ms\/el\) avgConf=[\d.]+ high>0\.85=\d+ low<0\.45=\d+ \[.*cart_action=/,
      /\[dom-classifier\] classify\[scan dom\] n=\d+ in [\d.]+ms \([\d.]+ms\/el\) low<0\.45=\d+ \[/,
    ];
    await waitFor(() => classified.every((pattern) => pattern.test(log())), 'the classified scan', 20_000)
      .catch(() => assert.fail(log()));
    assert.doesNotMatch(log(), /load failed|predictBatch failed|decode failed/);
  });
}, async () => {
  for (const home of homes) await stop(home).catch(() => {});
  await site.close();
  for (const home of homes) home.remove();
});
