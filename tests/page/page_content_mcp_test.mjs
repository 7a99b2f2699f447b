// Reading pages, waiting for them, describing their forms and uploading a
// file, as an agent does through the real vexa and the reference SDK client,
// with a generated tiny embedding model for the ranked readings.
//   node page_content_mcp_test.mjs <vexa> <model folder>
import assert from 'node:assert/strict';
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, modelFolder] = process.argv.slice(2);
const home = privateHome('vexa-page-content-');
const runtime = mkdtempSync(path.join(tmpdir(), 'vexa-runtime-'));
chmodSync(runtime, 0o700);

const paragraphs = ['The orchard grows apples along the southern wall of the garden.',
  'Pears ripen late in the season and keep well in a cool cellar.',
  'Plums need a sheltered spot and a dry spring to set their fruit.',
  'The shop sells jam made from every fruit the orchard yields.'];
const article = `<!doctype html><title>Orchard</title><main>${paragraphs.map((p) => `<p>${p}</p>`).join('')}</main>
<div id="late"></div>
<script>setTimeout(() => { document.getElementById('late').textContent = 'Filled late'; }, 1000);</script>`;
const longText = 'é'.repeat(4001);
const form = `<!doctype html><title>Quote</title>
<form><label for="zip">Postal code</label><input id="zip" formcontrolname="zipCode" required>
<input formcontrolname="age" aria-label="Driver age" disabled><button type="button">Get a quote</button></form>
<input type="file" id="doc">
<script>window.seen = []; const doc = document.getElementById('doc');
for (const type of ['input', 'change']) doc.addEventListener(type, () => seen.push(type));
setTimeout(() => { const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); }, 1000);
</script>`;
const site = await fixtureSite({
  '/orchard.html': article,
  '/docs/guide': `<!doctype html><title>Guide</title><div>${longText}</div>`,
  '/reports/quarterly.html': '<!doctype html><title>Quarterly</title><p>Revenue rose by a tenth.</p>',
  '/quote.html': form,
});

let vexa = null;
let client = null;
await runTest('page content over MCP', async () => {
  const models = path.join(home.home, '.local/share/Vexa/models');
  mkdirSync(models, { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(models, 'embedding_gemma'), { recursive: true });
  vexa = await startVexa(vexaProgram, home, { ...closedNetworkChromium(home).env, XDG_RUNTIME_DIR: runtime });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-content-test');
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  const started = await web({ action: 'start', url: site.url('/orchard.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));

  const read = await web({ action: 'content' });
  assert.equal(read.status, 'read', JSON.stringify(read));
  assert.equal(read.url, site.url('/orchard.html'));
  for (const p of paragraphs) assert.ok(read.text.includes(p), read.text);
  const late = await web({ action: 'content', container: '#late', timeout_ms: 5000 });
  assert.equal(late.text, 'Filled late', JSON.stringify(late));

  // The model loads in the background: until it is ready a goal ranks by its words, and says so.
  let ranked = null;
  await waitFor(async () => {
    ranked = await web({ action: 'content', search_phrase: 'apples in the garden', top_k: 2 });
    return ranked.status === 'ranked' && ranked.hint === undefined;
  }, 'the embedding model to rank', 90_000);
  assert.equal(ranked.total_paragraphs, 4, JSON.stringify(ranked));
  assert.equal(ranked.paragraphs.length, 2);
  for (const entry of ranked.paragraphs) {
    assert.match(entry.score, /^-?\d\.\d{3}$/);
    assert.ok(paragraphs.includes(entry.text), entry.text);
    assert.equal(entry.position, paragraphs.indexOf(entry.text));
  }
  const all = await web({ action: 'content', goal: 'jam', top_k: 50 });
  assert.equal(all.paragraphs.length, 4, JSON.stringify(all));

  // Another tab, by a URL pattern in capitals, without moving the session.
  const homeTab = (await web({ action: 'cdp_targets' })).targets.find((t) => t.url === site.url('/orchard.html'));
  assert.ok(homeTab);
  const opened = await web({ action: 'cdp_new_tab', url: site.url('/reports/quarterly.html') });
  assert.equal(opened.status, 'switched', JSON.stringify(opened));
  assert.equal((await web({ action: 'cdp_switch', target_id: homeTab.id })).status, 'switched');
  const other = await web({ action: 'content', url: 'REPORTS/QUARTERLY' });
  assert.deepEqual([other.status, other.text, other.title], ['read', 'Revenue rose by a tenth.', 'Quarterly'],
    JSON.stringify(other));
  const stayed = await web({ action: 'content' });
  assert.equal(stayed.url, site.url('/orchard.html'));
  assert.ok(stayed.text.includes(paragraphs[0]));
  assert.deepEqual(await web({ action: 'content', url: 'NOWHERE', title: '' }),
    { error: 'No page target matching url~"NOWHERE" title~""' });

  // A long reading goes to a private file, whole.
  assert.equal((await web({ action: 'navigate', path: site.url('/docs/guide') })).status, 'navigated');
  const filed = await web({ action: 'content' });
  assert.deepEqual([filed.status, filed.length, filed.text], ['read', 4001, undefined], JSON.stringify(filed));
  assert.equal(filed.file, path.join(runtime, 'vexa', 'content_guide.txt'));
  assert.equal(statSync(filed.file).mode & 0o777, 0o600);
  assert.equal(readFileSync(filed.file, 'utf8'), longText);

  // Waiting, describing the form, uploading a file.
  assert.equal((await web({ action: 'navigate', path: site.url('/quote.html') })).status, 'navigated');
  const arrived = await web({ action: 'wait_for', selector: '#ready', timeout_ms: 10000 });
  assert.deepEqual([arrived.status, arrived.matched], ['matched', 'selector'], JSON.stringify(arrived));
  const atOnce = await web({ action: 'wait_for', text: 'never on the page', timeout_ms: 0 });
  // Zero on a quiet machine; a loaded one may let a few milliseconds pass before the first check.
  assert.equal(atOnce.status, 'timeout', JSON.stringify(atOnce));
  assert.ok(Number.isInteger(atOnce.elapsed_ms) && atOnce.elapsed_ms >= 0, JSON.stringify(atOnce));
  assert.match(atOnce.hint, /^Condition did not match within 0ms\./);
  assert.deepEqual(await web({ action: 'wait_for' }),
    { error: 'wait_for requires at least one of: selector, text, url_contains' });

  const schema = await web({ action: 'scan', element: 'form' });
  assert.deepEqual([schema.framework_detected, schema.confidence, schema.form_count],
    ['angular_reactive', 'high', 1], JSON.stringify(schema));
  assert.equal(schema.url, site.url('/quote.html'));
  const [zip, age] = schema.form_schema[0].fields;
  assert.deepEqual([zip.name, zip.label, age.name, age.gated_by], ['zipCode', 'Postal code', 'age', ['zipCode']]);
  assert.equal(schema.form_schema[0].submit.label, 'Get a quote');

  const file = path.join(home.home, 'report.txt');
  writeFileSync(file, 'quarterly figures\n');
  const uploaded = await web({ action: 'upload_file', selector: '#doc', value: '~/report.txt' });
  assert.deepEqual(uploaded, { status: 'uploaded', selector: '#doc', file, transport: 'cdp-dom' });
  // Each event once, as when the user picks the file: a change handler that
  // uploads uploads once.
  const events = (await web({ action: 'evaluate', code: 'seen' })).result;
  assert.deepEqual(events, ['input', 'change'], JSON.stringify(events));
  assert.deepEqual(await web({ action: 'upload_file', selector: '#doc', value: '~/gone.txt' }),
    { error: `File not found: ${path.join(home.home, 'gone.txt')}` });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  rmSync(runtime, { recursive: true, force: true });
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
