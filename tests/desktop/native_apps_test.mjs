// The real vexa, with the backends it installs itself, on a private desktop
// (Xvfb, openbox, a session bus and the accessibility bus), driving two
// applications from Debian that we did not write: yad's GTK 3 form and the
// Qt editor FeatherPad. Everything goes through the reference SDK client
// over Streamable HTTP, as an agent's calls would.
//   node native_apps_test.mjs <vexa> <vexa-desktop-host>
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, endsWithScript, httpTransport, privateHome, runTest } from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);
const port = 19820;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const portAnswers = () => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});
async function waitFor(condition, what, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(200)) if (await condition()) return;
  throw new Error(`timed out waiting for ${what}`);
}

const { host, desktop } = await startDesktop(hostProgram);

const home = privateHome('vexa-native-');
const base = { ...home.env, ...desktop };
for (const name of ['WAYLAND_DISPLAY', 'AT_SPI_BUS_ADDRESS', 'NO_AT_BRIDGE', 'QT_LINUX_ACCESSIBILITY_ALWAYS_ON'])
  delete base[name];
// Applications take part in accessibility as they would in a desktop session that turned it on.
const appEnv = { ...base, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1', QT_QPA_PLATFORM: 'xcb', GTK_THEME: 'Adwaita' };
const started = [];
function launch(argv) {
  // A group of its own, so what it starts ends with it.
  const child = spawn(argv[0], argv.slice(1), { env: appEnv, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  const app = { child, output: () => out, exited: false };
  child.on('exit', () => { app.exited = true; });
  started.push({ kill: () => { try { process.kill(-child.pid); } catch {} } });
  return app;
}

// Another run of vexa may hold the port for a while; its owner ends it.
await waitFor(async () => !(await portAnswers()), 'port 19820 to be free', 90_000);
// vexa itself shows no window here; it only reads the others.
const vexa = endsWithScript(spawn(vexaProgram, [], { env: { ...base, QT_QPA_PLATFORM: 'offscreen' },
  stdio: ['ignore', 'ignore', 'inherit'] }));
started.push(vexa);
const configPath = path.join(home.home, '.vexa/config.json');

async function startSession(client, app, ready) {
  let report;
  await waitFor(async () => {
    report = await callJson(client, 'session', { action: 'start', apps: [app] });
    return !report.error && ready(report);
  }, `a scan of ${app}: ${JSON.stringify(report)}`, 60_000);
  return report;
}
// The attached application's scan, once it shows what is expected; on a
// loaded machine a scan can come back before the application has answered.
async function rescan(client, shows) {
  let report;
  await waitFor(async () => {
    report = await callJson(client, 'session', { action: 'info' });
    return !report.error && shows(report);
  }, 'a scan', 20_000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(report)}`); });
  return report;
}
const tool = (report, name) => report.interactive_elements.find((e) => e.tool === name);

await runTest('native applications', async () => {
  await waitFor(async () => existsSync(configPath) && (await portAnswers()), 'vexa to listen', 60_000);
  const { token } = JSON.parse(readFileSync(configPath, 'utf8'));
  const client = await connectClient(httpTransport(port, token), 'vexa-native-apps');

  // A GTK 3 form whose fields are named only by the labels beside them.
  const form = launch(['yad', '--form', '--title=Create Account', '--field=Full name', '--field=E-mail',
                       '--field=Password:H', '--button=Register:0', '--button=Cancel:1']);
  const gtk = await startSession(client, 'yad', (r) => r.element_count >= 5);
  assert.equal(gtk.window_title, 'Create Account');
  assert.deepEqual(gtk.interactive_elements.map((e) => e.tool).sort(),
    ['click_cancel', 'click_register', 'fill_e_mail', 'fill_full_name', 'fill_password'], JSON.stringify(gtk));
  assert.equal(tool(gtk, 'fill_password').role, tool(gtk, 'fill_full_name').role);
  assert.equal(tool(gtk, 'fill_password').value, undefined, 'a password field is never read');

  const filled = await callJson(client, 'fill_full_name', { value: 'Ada Lovelace' });
  assert.ok(!filled.error, JSON.stringify(filled));
  await callJson(client, 'fill_e_mail', { value: 'ada@example.org' });
  await callJson(client, 'fill_password', { value: 'correct horse' });
  // Read back through the accessibility bus: the next scan shows the text.
  const info = await rescan(client, (r) => tool(r, 'fill_full_name')?.value === 'Ada Lovelace');
  assert.equal(tool(info, 'fill_e_mail')?.value, 'ada@example.org', JSON.stringify(info));
  assert.equal(tool(info, 'fill_password')?.value, undefined);
  const registered = await callJson(client, 'click_register', {});
  assert.ok(!registered.error, JSON.stringify(registered));
  // The form hands back what reached its fields.
  await waitFor(() => form.exited, 'the form to close', 10_000);
  assert.equal(form.output().trim(), 'Ada Lovelace|ada@example.org|correct horse|');
  const ended = await callJson(client, 'session', { action: 'end', note: '## Task\nregister' });
  assert.equal(ended.status, 'ended', JSON.stringify(ended));

  // A Qt editor: a button, a menu item by its path, and the file dialog it
  // opens, whose name field is named by the label beside it.
  const editor = launch(['featherpad', '--standalone']);
  const qt = await startSession(client, 'featherpad', (r) => tool(r, 'click_find') !== undefined);
  assert.notEqual(qt.window_title, '', JSON.stringify(qt));
  const clicked = await callJson(client, 'click_find', {});
  assert.ok(!clicked.error, JSON.stringify(clicked));
  const opened = await callJson(client, 'system', { action: 'menu_click', path: ['File', 'Save As'] });
  assert.equal(opened.status, 'clicked', JSON.stringify(opened));
  await rescan(client, (r) => tool(r, 'fill_file_name') !== undefined);
  const saved = path.join(home.home, 'from-vexa.txt');
  const named = await callJson(client, 'fill_file_name', { value: saved });
  assert.ok(!named.error, JSON.stringify(named));
  await rescan(client, (r) => tool(r, 'fill_file_name')?.value === saved);
  await callJson(client, 'click_save', {});
  await waitFor(() => existsSync(saved), 'the editor to save the file', 10_000);
  // Text of the window read by recognition, kept for a click by that text.
  const found = await callJson(client, 'system', { action: 'find', text: 'Help' });
  assert.equal(found.status, 'found', JSON.stringify(found));
  assert.match(found.results[0].text, /Help/, JSON.stringify(found));
  const byText = await callJson(client, 'system', { action: 'click', text: 'Help' });
  assert.equal(byText.status, 'clicked', JSON.stringify(byText));
  await callJson(client, 'session', { action: 'end', note: '## Task\nsave as' });
  assert.ok(!editor.exited);
}, async () => {
  // Applications that put themselves in the background (FeatherPad does)
  // leave the groups they were started in; everything on our private
  // display is ours to end.
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.includes(`DISPLAY=${desktop.DISPLAY}`) && Number(pid) !== vexa.pid) process.kill(Number(pid));
    } catch {}
  }
  const vexaEnded = new Promise((resolve) => (vexa.exitCode !== null ? resolve() : vexa.once('exit', resolve)));
  for (const child of started.reverse()) child.kill();
  await Promise.race([vexaEnded, sleep(10_000)]);
  host.stdin.end();
  await sleep(500);
  home.remove();
});
