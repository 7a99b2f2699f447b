// The floating recording control through the real vexa on a private desktop
// (Xvfb, openbox): it shows while a display recording runs, at the top
// centre or where the user left it, in the recording's own frames, above a
// maximised window that keeps the focus and on every desktop; its stop
// button, clicked through XTest, ends the recording.
//   node recording_hud_test.mjs <vexa> <vexa-desktop-host> <colour_window>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram, colourProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-recording-hud-');
writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700, recursive: true });
// A user past the launch-at-login question and the setup guide, whose
// windows would otherwise take the focus.
const setDefaults = (values) => writeFileSync(path.join(home.home, '.vexa', 'defaults.json'), JSON.stringify({
  vexa_launch_at_login_prompted: true, vexa_terms_agreed: true, vexa_onboarding_complete: true, ...values,
}), { mode: 0o600 });
const base = { ...home.env, ...desktop };
for (const name of ['WAYLAND_DISPLAY', 'NO_AT_BRIDGE']) delete base[name];
const x = (program, args) => execFileSync(program, args, { env: base, encoding: 'utf8' });
// A root property's numbers: "NAME(CARDINAL) = 0, 0" or "NAME(WINDOW): window id # 0x2, 0x3".
const cardinals = (args) => x('xprop', args).replace(/^[^=:]*[=:]\s*(window id #)?/, '').split(',')
  .map((v) => Number(v.trim()));
const mapState = (id) => /Map State: (\w+)/.exec(x('xwininfo', ['-id', id]))[1];
const geometry = (id) => {
  const info = x('xwininfo', ['-id', id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'),
    height: field('Height') };
};
// vexa's mapped 188×44 client window, or nothing.
const hudWindow = (pid) => cardinals(['-root', '_NET_CLIENT_LIST']).map(String).find((id) => {
  try {
    if (cardinals(['-id', id, '_NET_WM_PID'])[0] !== pid || mapState(id) !== 'IsViewable') return false;
    const g = geometry(id);
    return g.width === 188 && g.height === 44;
  } catch { return false; }
}) ?? null;

let vexa = null;
let busy = null;
await runTest('recording hud', async () => {
  // Two desktops and a maximised window that has the focus.
  x('wmctrl', ['-n', '2']);
  busy = spawn(colourProgram, ['Busy window', '3366cc', '1280', '1024', '0', '0'],
    { env: base, stdio: ['ignore', 'ignore', 'ignore'], detached: true });
  let busyId = null;
  await waitFor(() => {
    try { busyId = x('xdotool', ['search', '--onlyvisible', '--name', '^Busy window$']).trim().split('\n')[0]; }
    catch { busyId = null; }
    return busyId;
  }, 'the busy window', 30_000);
  x('wmctrl', ['-i', '-r', busyId, '-b', 'add,maximized_vert,maximized_horz']);
  x('xdotool', ['windowactivate', '--sync', busyId]);

  setDefaults({ vexa_hud_origin: '12, 34' });  // a blank makes it no number: the default place
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'xcb' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-recording-hud-test');
  const call = (tool, args) => callJson(client, tool, args);
  const pid = vexa.vexa.pid;
  const [screenWidth, screenHeight] = x('xdotool', ['getdisplaygeometry']).trim().split(/\s+/).map(Number);
  const [, areaTop] = cardinals(['-root', '_NET_WORKAREA']);

  assert.equal((await call('start_recording', { mode: 'display', output_name: 'hud take' })).status, 'recording');
  let hud = null;
  await waitFor(() => (hud = hudWindow(pid)), 'the recording control to show', 20_000);
  let place = geometry(hud);
  assert.deepEqual(place, { x: screenWidth / 2 - 94, y: areaTop + 8, width: 188, height: 44 }, JSON.stringify(place));

  // Above the maximised window, which keeps the focus; on every desktop.
  const stacking = cardinals(['-root', '_NET_CLIENT_LIST_STACKING']);
  assert.ok(stacking.indexOf(Number(hud)) > stacking.indexOf(Number(busyId)), `${stacking} ${hud} ${busyId}`);
  assert.equal(x('xdotool', ['getactivewindow']).trim(), busyId);
  x('wmctrl', ['-s', '1']);
  await waitFor(() => cardinals(['-root', '_NET_CURRENT_DESKTOP'])[0] === 1, 'the second desktop', 10_000);
  assert.equal(mapState(hud), 'IsViewable', 'shown on the second desktop too');
  x('wmctrl', ['-s', '0']);
  await waitFor(() => cardinals(['-root', '_NET_CURRENT_DESKTOP'])[0] === 0, 'the first desktop', 10_000);

  await sleep(2500);
  const saved = await call('stop_recording', {});
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  await waitFor(() => mapState(hud) !== 'IsViewable', 'the control to go away', 20_000);

  // The recording's frames show the dot: its centre is strongly red in some
  // frame of the pulse.
  const [videoWidth] = x('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width',
    '-of', 'csv=p=0', saved.path]).trim().split(',').map(Number);
  const scale = videoWidth / screenWidth;
  const dotX = Math.round((place.x + 16 + 2) * scale), dotY = Math.round((place.y + 18 + 2) * scale);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', saved.path, '-vf', `fps=8,crop=4:4:${dotX}:${dotY}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { env: base, maxBuffer: 1 << 24 });
  let reddest = -255;
  for (let i = 0; i + 2 < raw.length; i += 3) reddest = Math.max(reddest, raw[i] - Math.max(raw[i + 1], raw[i + 2]));
  assert.ok(reddest > 100, `the dot's redness in the frames: ${reddest}`);

  // Where the user left it last: the stored origin, from the screen's
  // bottom-left corner, y upward.
  setDefaults({ vexa_hud_origin: '100.0,500.0' });
  assert.equal((await call('start_recording', { mode: 'display', output_name: 'hud click' })).status, 'recording');
  await waitFor(() => (hud = hudWindow(pid)), 'the control to show again', 20_000);
  place = geometry(hud);
  assert.deepEqual([place.x, place.y], [100, screenHeight - 500 - 44]);

  // A click on its stop button ends the recording and takes it away, and
  // the focus stays where it was.
  await sleep(1500);
  x('xdotool', ['mousemove', '--sync', String(place.x + 144 + 15), String(place.y + 7 + 15), 'click', '1']);
  await waitFor(() => mapState(hud) !== 'IsViewable', 'the control to go away after its stop', 30_000);
  const folder = path.join(home.home, 'Downloads', 'Vexa Recordings');
  await waitFor(() => existsSync(path.join(folder, 'hud-click.mp4')), 'the clicked-off recording', 30_000);
  assert.deepEqual(await call('stop_recording', {}), { error: 'not recording' });
  assert.equal(x('xdotool', ['getactivewindow']).trim(), busyId);
  assert.ok(readdirSync(folder).includes('hud-take.mp4'), readdirSync(folder).join(' '));
}, async () => {
  await vexa?.stop();
  if (busy) try { process.kill(-busy.pid); } catch {}
  host.stdin.end();
  await sleep(500);
  home.remove();
});
