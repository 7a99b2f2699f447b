// Trusted keys, clicks, drags and the paste as an agent sends them through
// the real vexa and the reference SDK client. Vexa runs on a private desktop
// of its own, so its Chromium has a window and the X11 clipboard exists; the
// page's own listeners record what reached them.
//   node trusted_input_mcp_test.mjs <vexa> <vexa-desktop-host>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);

const page = `<!doctype html><title>Input</title>
<style>body { margin: 0; } #pad { position: absolute; left: 0; top: 120px; width: 500px; height: 300px; }</style>
<form id="form"><input id="name" value="old"><button>Go</button></form>
<textarea id="box"></textarea>
<div id="pad"></div>
<script>
  window.keys = []; window.mouse = []; window.moves = []; window.pastes = []; window.submitted = [];
  document.addEventListener('keydown', (e) => keys.push([e.isTrusted, e.key, e.code, e.keyCode]), true);
  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick'])
    document.addEventListener(type, (e) => mouse.push([type, e.isTrusted, e.button, e.clientX, e.clientY, e.detail]), true);
  document.addEventListener('pointermove', (e) => {
    for (const m of e.getCoalescedEvents()) moves.push([m.clientX, m.clientY]);
  }, true);
  document.addEventListener('paste', (e) => pastes.push([e.isTrusted, e.clipboardData.getData('text/plain')]), true);
  document.getElementById('form').addEventListener('submit', (e) => {
    e.preventDefault();
    submitted.push(document.getElementById('name').value);
  });
</script>`;

const { host, desktop } = await startDesktop(hostProgram);
const site = await fixtureSite({ '/input.html': page });
const home = privateHome('vexa-trusted-input-');
let vexa = null;
let client = null;

await runTest('trusted input over MCP', async () => {
  const env = { ...closedNetworkChromium(home).env, ...desktop, QT_QPA_PLATFORM: 'offscreen' };
  vexa = await startVexa(vexaProgram, home, env, { desktop: true });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-trusted-input-test');
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const read = async (code) => (await web({ action: 'evaluate', code })).result;

  const started = await web({ action: 'start', url: site.url('/input.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const front = await web({ action: 'bring_to_front' });
  assert.equal(front.status, 'activated', JSON.stringify(front));
  assert.equal(typeof front.target_id, 'string');

  // Keys with their codes; the field cleared first.
  const typed = await web({ action: 'type_keys', selector: '#name', text: 'Ab1 ?' });
  assert.deepEqual(typed, { status: 'typed', length: 5, transport: 'cdp-input', focus: { status: 'focused', tag: 'INPUT' } });
  assert.equal(await read("document.getElementById('name').value"), 'Ab1 ?');
  assert.deepEqual(await read('keys.splice(0)'), [[true, 'Backspace', 'Backspace', 8], [true, 'A', 'KeyA', 65],
    [true, 'b', 'KeyB', 66], [true, '1', 'Digit1', 49], [true, ' ', 'Space', 32], [true, '?', '', 0]]);
  assert.deepEqual(await web({ action: 'type_keys', selector: '#missing', text: 'x' }),
    { error: 'No element matching "#missing"' });
  assert.deepEqual(await read('keys.length'), 0);
  const filled = await web({ action: 'fill', selector: '#name', value: 'Zoë' });
  assert.equal(filled.status, 'typed', JSON.stringify(filled));
  assert.equal(await read("document.getElementById('name').value"), 'Zoë');

  assert.deepEqual(await web({ action: 'key', key: 'Return' }), { status: 'pressed', key: 'Return', transport: 'cdp-input' });
  await waitFor(async () => (await read('submitted.length')) === 1, 'the form to be submitted', 10_000);
  assert.deepEqual(await read('submitted'), ['Zoë']);
  assert.deepEqual(await web({ action: 'key', key: 'enter' }), { error: 'Unsupported key: enter' });

  // Presses at the points: a capitalised "Right" is the left button; a double
  // click. (Return clicked the form's button, a click without a point.)
  await read('mouse.length = 0');
  assert.deepEqual(await web({ action: 'click_at', x: 100, y: 200 }), { status: 'clicked', x: 100, y: 200 });
  assert.deepEqual((await web({ action: 'click_at', x: 140, y: 210, button: 'Right' })).status, 'clicked');
  assert.deepEqual((await web({ action: 'click_at', x: 160, y: 220, clicks: 2 })).status, 'clicked');
  assert.deepEqual(await read('mouse.splice(0)'), [
    ['mousedown', true, 0, 100, 200, 1], ['mouseup', true, 0, 100, 200, 1], ['click', true, 0, 100, 200, 1],
    ['mousedown', true, 0, 140, 210, 1], ['mouseup', true, 0, 140, 210, 1], ['click', true, 0, 140, 210, 1],
    ['mousedown', true, 0, 160, 220, 2], ['mouseup', true, 0, 160, 220, 2], ['click', true, 0, 160, 220, 2],
    ['dblclick', true, 0, 160, 220, 2]]);

  // A drag: the press, four moves as sent, the release.
  await read('moves.length = 0');
  assert.deepEqual(await web({ action: 'drag', from_x: 10, from_y: 150, to_x: 90, to_y: 190, steps: 4 }),
    { status: 'dragged', from: [10, 150], to: [90, 190] });
  assert.deepEqual(await read('mouse.splice(0).map((m) => m.slice(0, 5))'), [
    ['mousedown', true, 0, 10, 150], ['mouseup', true, 0, 90, 190], ['click', true, 0, 90, 190]]);
  assert.deepEqual(await read('moves'), [[30, 160], [50, 170], [70, 180], [90, 190]]);

  // The paste reaches the focused field through the desktop's clipboard.
  await read("document.getElementById('box').focus()");
  const text = 'Grüße 👍🏽 ok';
  assert.deepEqual(await web({ action: 'paste', text }), { status: 'pasted', length: 10 });
  await waitFor(async () => (await read('pastes.length')) > 0, 'the paste event', 10_000);
  await sleep(300);
  assert.deepEqual(await read('pastes'), [[true, text]]);
  assert.equal(await read("document.getElementById('box').value"), text);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  host.stdin.end();
  await waitFor(() => { try { home.remove(); return true; } catch { return false; } }, 'the private HOME to go', 15_000);
});
