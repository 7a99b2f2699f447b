// Window recording through the real vexa on a private desktop (Xvfb,
// openbox, a session bus and the accessibility bus): the agent asks, the
// window picker shows on the display, Escape in it cancels and Return picks
// the attached form's window, each ending known to the agent's next call as
// soon as the picker is gone, on a machine busy on every core; that call
// records the window, and a screenshot shows it.
//   node window_recording_test.mjs <vexa> <vexa-desktop-host> <form_fixture>
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { loadEveryCore } from '../support/cpu_load.mjs';
import { visibleWindowNamed, windowShows } from '../support/x_windows.mjs';

const [vexaProgram, hostProgram, formProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-window-recording-');
// A user who already answered the launch-at-login question and went through
// the setup guide: the alert or the guide would otherwise hold the keyboard
// while the picker is up.
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700, recursive: true });
writeFileSync(path.join(home.home, '.vexa', 'defaults.json'), JSON.stringify({
  vexa_launch_at_login_prompted: true, vexa_terms_agreed: true, vexa_onboarding_complete: true,
}), { mode: 0o600 });
const base = { ...home.env, ...desktop };
for (const name of ['WAYLAND_DISPLAY', 'NO_AT_BRIDGE']) delete base[name];
// Each within a limit: `windowactivate --sync` waits for ever on a window
// that went away.
const x = (program, args) => execFileSync(program, args, { env: base, encoding: 'utf8', timeout: 30_000 });
const windowNamed = (name) => visibleWindowNamed(base, name);

let vexa = null;
let form = null;
let unload = null;
await runTest('window recording', async () => {
  form = spawn(formProgram, [], {
    env: { ...base, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1', QT_QPA_PLATFORM: 'xcb' },
    stdio: ['ignore', 'ignore', 'ignore'], detached: true,
  });
  await waitFor(() => windowNamed('Fixture Form') !== null, 'the form to show', 30_000);
  // vexa shows its picker on the private display.
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'xcb' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-window-recording-test');
  const call = (tool, args) => callJson(client, tool, args);

  let session;
  await waitFor(async () => {
    session = await call('session', { action: 'start', apps: ['form_fixture'] });
    return !session.error;
  }, 'the form to attach', 60_000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(session)}`); });

  // The picker shows, takes the key, and its ending reaches the agent's
  // next call however late the busy machine runs the dialog's code.
  const pickWith = async (key) => {
    let picker = null;
    await waitFor(() => (picker = windowNamed('Choose a window to share')) !== null, 'the picker to show', 60_000);
    x('xdotool', ['windowactivate', '--sync', picker]);
    // Through XTest, as a key the user types: Qt takes no sent key events.
    x('xdotool', ['key', key]);
    await waitFor(() => !windowShows(base, picker), 'the picker to close', 60_000);
  };
  unload = loadEveryCore();
  const asked = await call('start_recording', { mode: 'window', output_name: 'form window' });
  assert.equal(asked.status, 'awaiting_human', JSON.stringify(asked));
  assert.equal(asked.reason, 'window_picker');
  assert.match(asked.prompt_id, /^awh-[0-9a-f]{12}$/);
  assert.equal(asked.prompt, 'Pick the window you want to record in the window picker Vexa just opened. The picker ' +
    'stays up for 30 seconds \u2014 if you miss it, call `recording start mode:"window"` again to reopen.');
  const again = await call('start_recording', { mode: 'window' });
  assert.equal(again.prompt_id, asked.prompt_id);
  assert.equal(again.note, 'picker still awaiting your selection');
  await pickWith('Escape');
  const cancelled = await call('start_recording', { mode: 'window' });
  assert.equal(cancelled.error, 'previous window picker was cancelled. Call `recording start mode:"window"` again ' +
    'to reopen it, or use `mode:"display"` instead.', JSON.stringify(cancelled));

  const reopened = await call('start_recording', { mode: 'window', output_name: 'form window' });
  assert.equal(reopened.status, 'awaiting_human', JSON.stringify(reopened));
  assert.notEqual(reopened.prompt_id, asked.prompt_id);
  await pickWith('Return');
  const started = await call('start_recording', { mode: 'window' });
  assert.equal(started.status, 'recording', JSON.stringify(started));
  assert.equal(started.mode, 'window');
  unload();
  await sleep(2500);
  const saved = await call('stop_recording', {});
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  assert.equal(saved.path, path.join(home.home, 'Downloads', 'Vexa Recordings', 'form-window.mp4'));

  const geometry = x('xwininfo', ['-id', windowNamed('Fixture Form')]);
  const width = Number(/Width: (\d+)/.exec(geometry)[1]);
  const height = Number(/Height: (\d+)/.exec(geometry)[1]);
  const media = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', saved.path],
    { encoding: 'utf8' }));
  const video = media.streams.find((s) => s.codec_type === 'video');
  assert.equal(video.codec_name, 'h264');
  // Odd sizes are padded to even.
  assert.equal(video.width, width + (width % 2), `${video.width} for a window ${width} wide`);
  assert.equal(video.height, height + (height % 2), `${video.height} for a window ${height} high`);

  // The session's window, as the agent sees it.
  const shot = await client.callTool({ name: 'screenshot', arguments: {} });
  assert.equal(shot.content[0].type, 'image', JSON.stringify(shot).slice(0, 300));
  const png = path.join(home.home, 'shot.png');
  writeFileSync(png, Buffer.from(shot.content[0].data, 'base64'));
  const [shotWidth, shotHeight, colours] = x('identify', ['-format', '%w %h %k', png]).split(' ').map(Number);
  assert.deepEqual([shotWidth, shotHeight], [width, height]);
  assert.ok(colours > 16, `${colours} colours: the form's pixels, not a blank window`);
}, async () => {
  unload?.();
  await vexa?.stop();
  if (form) try { process.kill(-form.pid); } catch {}
  host.stdin.end();
  await sleep(500);
  home.remove();
});
