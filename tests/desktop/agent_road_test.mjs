// The real vexa on a private desktop with a panel on its session bus, as an
// agent and a user meet it: the agent follows the instructions and the
// catalogue to the letter (an application by its desktop-entry id, a key
// chord in the documented form) and the editor it names saves a file; the
// user reads the tray menu and the recording notice, presses the key they
// name, and the recording stops.
//   node agent_road_test.mjs <vexa> <vexa-desktop-host> <desktop_panel>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram, panelProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-agent-road-');
writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700, recursive: true });
// A user past the launch-at-login question and the setup guide, whose
// windows would otherwise take the focus.
writeFileSync(path.join(home.home, '.vexa', 'defaults.json'), JSON.stringify({
  vexa_launch_at_login_prompted: true, vexa_terms_agreed: true, vexa_onboarding_complete: true,
}), { mode: 0o600 });
const base = { ...home.env, ...desktop };
for (const name of ['WAYLAND_DISPLAY', 'NO_AT_BRIDGE']) delete base[name];

// The panel's lines as they come; the menu read afresh on each ask.
const panel = spawn(panelProgram, [], { env: base, stdio: ['pipe', 'pipe', 'inherit'] });
const lines = [];
readline.createInterface({ input: panel.stdout }).on('line', (line) => lines.push(line));
async function menu() {
  const from = lines.length;
  panel.stdin.write('menu\n');
  await waitFor(() => lines.slice(from).includes('menu end'), 'the tray menu', 10_000);
  return lines.slice(from, lines.indexOf('menu end', from)).filter((l) => l.startsWith('menu ')).map((l) => l.slice(5));
}
async function menuShows(label) {
  let items = [];
  await waitFor(async () => (items = await menu()).includes(label), `"${label}" in the tray menu`, 30_000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(items)}`); });
}
const noticeShown = (text) => waitFor(() => lines.includes(`notice ${text}`), `the notice "${text}"`, 30_000)
  .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(lines.filter((l) => l.startsWith('notice')))}`); });

let vexa = null;
await runTest('agent road', async () => {
  await waitFor(() => lines.includes('ready'), 'the panel', 10_000);
  // Applications vexa starts take part in accessibility, as in a desktop
  // session that turned it on.
  vexa = await startVexa(vexaProgram, home,
    { ...desktop, QT_QPA_PLATFORM: 'xcb', QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' }, { desktop: true });
  await menuShows('Start Recording   Ctrl+Alt+R');

  // The agent reads where to work and how keys are named, and does just that.
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-agent-road');
  assert.match(client.getInstructions(), /`\["org\.gnome\.TextEditor"\]` \(a desktop-entry id\)/);
  const system = (await client.listTools()).tools.find((t) => t.name === 'system');
  assert.equal(system.inputSchema.properties.key.description, 'e.g. cmd+s (cmd is Ctrl here), return');
  let started;
  // On a loaded machine the editor may show its window after vexa stopped
  // waiting for it; the agent asks again, as the error invites.
  await waitFor(async () => {
    started = await callJson(client, 'session', { action: 'start', intent: 'save a note', apps: ['featherpad'] });
    return !started.error && started.window_title === 'Untitled';
  }, 'a session on FeatherPad', 60_000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(started)}`); });
  assert.equal(started.bundle_id, 'featherpad', JSON.stringify(started));

  const typed = await callJson(client, 'system', { action: 'type', text: 'milk, eggs' });
  assert.ok(!typed.error, JSON.stringify(typed));
  const pressed = await callJson(client, 'system', { action: 'key', key: 'cmd+s' });
  assert.ok(!pressed.error, JSON.stringify(pressed));
  let info;
  await waitFor(async () => {
    info = await callJson(client, 'session', { action: 'info' });
    return info.interactive_elements?.some((e) => e.tool === 'fill_file_name');
  }, 'the save dialog that Ctrl+S opens', 20_000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(info)}`); });
  const saved = path.join(home.home, 'note.txt');
  assert.ok(!(await callJson(client, 'fill_file_name', { value: saved })).error);
  await waitFor(async () => {
    info = await callJson(client, 'session', { action: 'info' });
    return info.interactive_elements?.find((e) => e.tool === 'fill_file_name')?.value === saved;
  }, 'the name in the save dialog', 20_000);
  await callJson(client, 'click_save', {});
  await waitFor(() => existsSync(saved) && readFileSync(saved, 'utf8').trim() === 'milk, eggs', 'the editor to save the note',
    20_000);
  const ended = await callJson(client, 'session', { action: 'end', note: '## Task\nsave a note\n## Steps\n1. system key cmd+s' });
  assert.equal(ended.status, 'ended', JSON.stringify(ended));

  // The user: the notice and the menu name the key that really stops it.
  const recording = await callJson(client, 'recording', { action: 'start', mode: 'display', output_name: 'road' });
  assert.equal(recording.status, 'recording', JSON.stringify(recording));
  await noticeShown('Recording started: Press Ctrl+Alt+R or use the tray menu to stop.');
  await menuShows('Stop Recording   Ctrl+Alt+R');
  await sleep(1000);
  execFileSync('xdotool', ['key', 'ctrl+alt+r'], { env: base });
  await noticeShown('Recording saved: road.mp4');
  await menuShows('Start Recording   Ctrl+Alt+R');
  await client.close();
}, async () => {
  // FeatherPad puts itself in the background, out of any group we started:
  // everything on our private display but vexa is ours to end.
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.includes(`DISPLAY=${desktop.DISPLAY}`) && Number(pid) !== vexa?.vexa.pid && Number(pid) !== panel.pid)
        process.kill(Number(pid));
    } catch {}
  }
  await vexa?.stop();
  panel.stdin.end();
  host.stdin.end();
  await sleep(500);
  home.remove();
});
