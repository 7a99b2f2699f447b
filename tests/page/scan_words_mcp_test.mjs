// A scan, a navigation and a content search without the embedding model,
// through the real vexa and the reference SDK client, on the order form of
// the browser benchmarks served from 127.0.0.1: the agent's element, purpose
// and search phrase still narrow the answer by their words, to at most three
// suggestions, with a hint that ranking by meaning needs the model; and a
// navigation scans the new page once when the agent named a target there,
// never when it did not.
//   node scan_words_mcp_test.mjs <vexa> <order form>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, orderForm] = process.argv.slice(2);
const home = privateHome('vexa-scan-words-');
const vexaLog = privateLog(home);
const site = await fixtureSite({ '/order.html': readFileSync(orderForm, 'utf8') });
const modelHint = /ranking by meaning needs the embedding model/;

let vexa = null;
let client = null;
await runTest('scan by words over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-scan-words-test');
  const web = (args) => callJson(client, 'web', args);
  const started = await web({ action: 'start', url: site.url('/order.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  assert.ok(started.tools.length > 200, 'nothing asked: the whole page');

  // Each request: the labels it must suggest first, in order.
  const rows = [
    ['button', 'check availability', ['Check availability']],
    ['button', 'submit the order', ['Submit order']],
    ['input', 'full name', ['Full name']],
    ['checkbox', 'gift wrap', ['Gift wrap']],
    ['link', 'item 17', ['Item 17']],
  ];
  const scans = {};
  for (const [element, purpose, first] of rows) {
    const answer = await web({ action: 'scan', element, purpose });
    const seen = JSON.stringify(answer);
    assert.equal(answer.tools, undefined, seen);
    assert.ok(answer.suggestions.length >= 1 && answer.suggestions.length <= 3, seen);
    assert.deepEqual(answer.suggestions.slice(0, first.length).map((s) => s.label), first, seen);
    for (const suggestion of answer.suggestions) assert.match(suggestion.score, /^\d\.\d{3}$/, seen);
    assert.match(answer.hint, modelHint, seen);
    assert.ok(seen.length < 4000, `a few suggestions, not the page: ${seen.length} characters`);
    scans[purpose] = answer;
  }
  const none = await web({ action: 'scan', element: 'button', purpose: 'zebra crossing' });
  assert.deepEqual(none.suggestions, [], JSON.stringify(none));
  assert.match(none.hint, /No element shares a word with the purpose/);

  // A suggestion is a tool the agent can run.
  const check = scans['check availability'].suggestions[0].tool;
  assert.equal((await web({ action: 'action', tool_name: check })).status, 'clicked');
  const status = await web({ action: 'evaluate', code: "document.getElementById('status').textContent" });
  assert.equal(status.result, 'Available: 3 in stock, ready to ship tomorrow');

  // The content search keeps the paragraphs holding the phrase's words.
  const ranked = await web({ action: 'content', search_phrase: 'ready to ship', top_k: 3 });
  assert.equal(ranked.status, 'ranked', JSON.stringify(ranked).slice(0, 500));
  assert.ok(ranked.paragraphs.length >= 1 && ranked.paragraphs.length <= 3, JSON.stringify(ranked));
  assert.match(ranked.paragraphs[0].text, /ready to ship/, JSON.stringify(ranked));
  assert.match(ranked.hint, modelHint);

  // One scan for a navigation that names its target, none for one that does not.
  const scansLogged = (log) => (log.match(/\[cdp-bridge\] Scanned \d+ elements/g) ?? []).length;
  let log = vexaLog.fromNow();
  const plain = await web({ action: 'navigate', path: site.url('/order.html') });
  assert.equal(plain.status, 'navigated', JSON.stringify(plain));
  assert.equal(plain.title, 'Order form');
  assert.equal(scansLogged(log()), 0, log());
  log = vexaLog.fromNow();
  const aimed = await web({ action: 'navigate', path: site.url('/order.html'), element: 'input', purpose: 'email' });
  assert.equal(aimed.status, 'navigated', JSON.stringify(aimed));
  assert.equal(aimed.suggestions[0]?.label, 'Email', JSON.stringify(aimed));
  assert.equal(scansLogged(log()), 1, log());
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
