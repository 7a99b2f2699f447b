// Page scripts and form filling in the real vexa, in a fresh HOME: with
// Chrome (or no browser named) they run on the current page of Vexa's own
// Chromium over DevTools; before it runs they say how to start it, and
// Safari says it is not here.
//   node page_scripts_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const site = await fixtureSite({
  '/form.html': `<title>Sign up</title>
<form><input name="email"><textarea id="field-note"></textarea><input class="code"></form>
<p id="echo"></p>
<script>document.querySelector('[name=email]').addEventListener('input', (e) => {
  document.getElementById('echo').textContent = 'typed ' + e.target.value; });</script>`,
});
const home = privateHome('vexa-page-scripts-');
const chromium = closedNetworkChromium(home);
let vexa = null;
let client = null;

await runTest('page scripts', async () => {
  vexa = await startVexa(vexaProgram, home, chromium.env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-page-scripts-test');
  const call = (tool, args) => callJson(client, tool, args);

  const noSession = { error: 'No browser session active. Call `web { action: "start", browser: "chrome" }` first.' };
  assert.deepEqual(await call('web_execute_js', { js: '1 + 1' }), noSession);
  assert.deepEqual(await call('fill_form', { fields: { email: 'x' } }),
    { error: `fill_form JS failed: ${noSession.error}` });

  const started = await call('web', { action: 'start', url: site.url('/form.html') });
  assert.equal(started.title, 'Sign up', JSON.stringify(started));

  // Values reach the page as data, whatever they hold.
  const note = 'line "one"\n</script><b>two</b> \\ \u00e9';
  const filled = await call('fill_form', { fields: { email: 'ann@example.test', 'field-note': note, phone: '1' } });
  const marks = ['email:ok', 'field-note:ok', 'phone:not found'];
  assert.deepEqual(filled, { status: 'filled', fields: ['email', 'field-note', 'phone'],
    result: { result: marks, raw: JSON.stringify(marks) } });
  assert.deepEqual(await call('fill_form', { selector: 'input.code', value: 42, browser: 'chrome' }),
    { status: 'filled', fields: ['input.code'], result: { result: ['input.code:ok'], raw: '["input.code:ok"]' } });

  const read = `JSON.stringify({ email: document.querySelector('[name=email]').value,
    note: document.getElementById('field-note').value, code: document.querySelector('.code').value,
    echo: document.getElementById('echo').textContent })`;
  assert.deepEqual(await call('web_execute_js', { js: read, browser: 'Chrome' }),
    { email: 'ann@example.test', note, code: '42', echo: 'typed ann@example.test' });
  // Any other value keeps its text beside it; a promise is awaited.
  assert.deepEqual(await call('web_execute_js', { js: 'document.title' }), { result: 'Sign up', raw: 'Sign up' });
  assert.deepEqual(await call('web_execute_js', { js: 'Promise.resolve(6 * 7)', browser: 'auto' }),
    { result: 42, raw: '42' });
  const thrown = await call('web_execute_js', { js: 'null.x' });
  assert.match(thrown.error, /^Chrome: TypeError: Cannot read properties of null/);
  assert.deepEqual(await call('web_execute_js', { js: '1', url: '127.0.0.1' }), { result: 1, raw: '1' });
  assert.deepEqual(await call('web_execute_js', { js: '1', url: 'shop.example' }),
    { error: "no Chrome tab matching 'shop.example'" });
  assert.deepEqual(await call('web_execute_js', { js: '1', browser: 'safari' }),
    { error: 'Safari is not available on Linux — use browser "chrome"' });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
