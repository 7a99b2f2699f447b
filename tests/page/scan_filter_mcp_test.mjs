// What a scan looks like once the embedding model is there, through the real
// vexa and the reference SDK client: a tiny generated model in the private
// HOME, a fixture page on 127.0.0.1, and "web scan" answering at most three
// scored suggestions of the element kind instead of the page's tools, with
// the matched intent, the hint when nothing is confident, the trace lines in
// the log and the scan's dump in the private temporary folder; the semantic
// catalogue made by the model at the first start, used by the scan and kept
// for the next. The group listing of "session info" without a session
// answers its error.
//   node scan_filter_mcp_test.mjs <vexa> <model folder>
import assert from 'node:assert/strict';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, modelFolder] = process.argv.slice(2);
const home = privateHome('vexa-scan-filter-');

const order = `<!doctype html><title>Order</title>
<main><h1>Place your order</h1>
<form aria-label="Order">
<label>Full name <input name="name"></label>
<label>Email <input name="email" type="email"></label>
<label>Size <select name="size"><option>Small</option><option>Large</option></select></label>
<button type="button">Check availability</button>
<button>Submit order</button>
</form><a href="/help/shipping">Shipping help</a></main>`;
const site = await fixtureSite({ '/order.html': order });

const dumpKeys = new Set(['ax_node_id', 'role', 'label', 'description', 'tool', 'value', 'bbox', 'signature',
  'tag_name', 'role_attr', 'has_href']);
// The dump's own form of a line: keys sorted at every level, "/" escaped.
const sortedKeys = (value) => Array.isArray(value) ? value.map(sortedKeys)
  : value && typeof value === 'object'
    ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortedKeys(value[k])])) : value;
const dumpLine = (value) => JSON.stringify(sortedKeys(value)).replaceAll('/', '\\/');

let vexa = null;
let client = null;
await runTest('scan filter over MCP', async () => {
  const models = path.join(home.home, '.local/share/Vexa/models');
  mkdirSync(models, { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(models, 'embedding_gemma'), { recursive: true });
  const runtime = path.join(home.home, 'runtime');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);

  const vexaLog = privateLog(home);
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, { ...closedNetworkChromium(home).env, XDG_RUNTIME_DIR: runtime },
    { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-scan-filter-test');

  const noSession = await callJson(client, 'session', { action: 'info', group: 'Toolbar' });
  assert.deepEqual(noSession, { error: 'no active session' });

  await waitFor(() => log().includes('[embedding] Model loaded'), 'the embedding model', 90_000);
  // The semantic catalogue, made from the shipped rows by the model and kept beside it.
  await waitFor(() => log().includes('[catalog] loaded 52 rows × 768 dim'), 'the semantic catalogue', 90_000);
  assert.match(log(), /\[catalog\] made 52 rows from the shipped source/);
  const keptVectors = path.join(models, 'embedding_gemma/vexa_catalog/vectors.bin');
  const keptAt = statSync(keptVectors).mtimeMs;

  const started = await callJson(client, 'web', { action: 'start', url: site.url('/order.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  assert.equal(started.tools, undefined, 'a filtered start carries no tools');
  assert.deepEqual(started.suggestions, [], 'nothing asked, nothing suggested');

  const suffix = ` — on page 'Order' (127.0.0.1)`;
  const scan = async (element, purpose) => {
    const answer = await callJson(client, 'web', { action: 'scan', element, purpose });
    const seen = JSON.stringify(answer);
    assert.equal(answer.error, undefined, seen);
    assert.equal(answer.tools, undefined, seen);
    assert.equal(answer.interactive_elements, undefined, seen);
    assert.equal(answer.matched_intent, `web ${element} — ${purpose}${suffix}`, seen);
    assert.ok(Array.isArray(answer.suggestions) && answer.suggestions.length <= 3, seen);
    return answer;
  };

  // No checkbox on the page: the kind's pool is empty, and the hint says so.
  const none = await scan('checkbox', 'gift wrap');
  assert.deepEqual(none.suggestions, []);
  assert.ok(none.hint.startsWith('No tool cleared the confidence floor — 0 tools of this class ('), none.hint);
  assert.ok(none.hint.includes('web vision_click { search_phrase: "<visible label>" }'), none.hint);

  const buttons = await scan('button', 'submit order');
  const seen = JSON.stringify(buttons);
  for (const suggestion of buttons.suggestions) {
    assert.match(suggestion.tool, /^click_/, seen);
    assert.match(suggestion.score, /^-?\d+\.\d{3}$/, seen);
    assert.ok(suggestion.can === undefined || suggestion.can.length === 1, seen);
  }
  const nodes = buttons.suggestions.map((s) => s.ax_node_id).filter((id) => typeof id === 'string' && id !== '');
  assert.equal(new Set(nodes).size, nodes.length, `no node twice: ${seen}`);
  // A small pool: a hint only when nothing was suggested.
  assert.equal(buttons.hint !== undefined, buttons.suggestions.length === 0, seen);
  if (buttons.hint) assert.ok(buttons.hint.includes('search_phrase: "submit order" }'), buttons.hint);

  const text = log();
  assert.match(text, /\[filter-trace\] filterScanResponseCore total ms=\d+/);
  assert.match(text, /\[filter-trace\] prefixAllowed=0 lexicalAllow=0/);
  assert.match(text, /\[filter-trace\] prefixAllowed=\d+ lexicalAllow=\d+/);
  assert.match(text, /\[filter-trace\] elements=\d+ labels=\d+ totalLabelChars=\d+ maxLabelChars=\d+/);
  assert.match(text, /\[catalog\] exemplarCenter rows=52 k=10 ms=\d+/);

  const dump = path.join(runtime, 'vexa', 'scan_order.html.jsonl');
  assert.ok(existsSync(dump), dump);
  assert.equal(statSync(dump).mode & 0o777, 0o600);
  const body = readFileSync(dump, 'utf8');
  assert.ok(body.endsWith('\n'));
  const lines = body.slice(0, -1).split('\n');
  assert.ok(lines.length >= 5, body);
  for (const line of lines) {
    const element = JSON.parse(line);
    for (const key of Object.keys(element)) assert.ok(dumpKeys.has(key), `${key} in ${line}`);
    assert.equal(line, dumpLine(element));
  }
  assert.ok(lines.some((line) => line.includes('"tool":"click_')), body);

  // The next start maps the kept catalogue rather than making it again.
  await client.close();
  client = null;
  await vexa.stop();
  const again = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home, { ...closedNetworkChromium(home).env, XDG_RUNTIME_DIR: runtime },
    { wrapper: vexaLog.wrapper });
  await waitFor(() => again().includes('[catalog] loaded 52 rows × 768 dim'), 'the kept catalogue', 90_000);
  assert.doesNotMatch(again(), /\[catalog\] made /);
  assert.equal(statSync(keptVectors).mtimeMs, keptAt);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await site.close();
  home.remove();
});
