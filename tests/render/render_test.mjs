// The real vexa in a private HOME lists the background presets, reports the
// screen-recording permission with a desktop and without one, and renders
// recordings onto a background, checked by ffprobe and ffmpeg's decoder.
//   node render_test.mjs <vexa> <vexa-desktop-host>
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { ffmpeg, probe, red as isRed } from '../support/media.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);

const home = privateHome('vexa-render-');
const folder = path.join(home.home, 'rec');
mkdirSync(folder);

const W = 1280;
const H = 720;
// One RGB frame at `seconds`, as ffmpeg's own decoder shows it.
const frameAt = async (file, seconds) => {
  const rgb = await ffmpeg('-ss', String(seconds), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-');
  assert.equal(rgb.length, W * H * 3);
  return (x, y) => [...rgb.subarray((y * W + x) * 3, (y * W + x) * 3 + 3)];
};

// A 1280 × 720 recording of a red screen with a tone, and one of ffmpeg's
// own test picture, three seconds each.
const red = path.join(folder, 'demo.mp4');
await ffmpeg('-f', 'lavfi', '-i', `color=c=red:s=${W}x${H}:r=30:d=3`, '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
  '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', red);
const pattern = path.join(folder, 'pattern.mp4');
await ffmpeg('-f', 'lavfi', '-i', `testsrc2=s=${W}x${H}:r=30:d=3`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', pattern);

// Slate's gradient at a pixel's centre: colour 0 at the start point of a run
// through the centre at 1.05 rad, y upward.
const slate = { c0: [0.42, 0.47, 0.55], c1: [0.20, 0.24, 0.31], angle: 1.05 };
const gradientAt = (x, y) => {
  const dx = Math.cos(slate.angle) * W;
  const dy = Math.sin(slate.angle) * H;
  const px = x + 0.5 - (W / 2 - dx / 2);
  const py = H - (y + 0.5) - (H / 2 - dy / 2);
  const t = Math.min(1, Math.max(0, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return slate.c0.map((c, i) => 255 * (c + t * (slate.c1[i] - c)));
};
const near = (got, want, slack) => got.every((v, i) => Math.abs(v - want[i]) <= slack);
const darkening = (pixel, x, y) => pixel[0] / gradientAt(x, y)[0];

const presets = ['slate', 'graphite', 'dusk', 'arctic', 'linen', 'ice', 'sunset', 'forest', 'blush'];
const fix = 'Start Vexa in an X11 session (DISPLAY set), then call permission_status again.';

let vexa = null;
let desktopHost = null;
await runTest('render over MCP', async () => {
  // On a desktop the display answers: granted, and nothing else.
  const { host, desktop } = await startDesktop(hostProgram);
  desktopHost = host;
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
  let client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-render-test');
  assert.deepEqual(await callJson(client, 'recording', { action: 'permission_status' }), { screen_recording: 'granted' });
  await client.close();
  await vexa.stop();
  host.stdin.end();

  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-render-test');
  // A refusal with keys beside "error" arrives as its whole JSON text.
  const recording = async (args) => {
    const result = await callJson(client, 'recording', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  assert.deepEqual(await recording({ action: 'permission_status' }), { screen_recording: 'denied', fix });
  const listed = await recording({ action: 'presets' });
  assert.deepEqual(listed.presets.map((p) => p.id), presets);
  assert.deepEqual(listed.presets[6], { id: 'sunset', name: 'Sunset' });

  // The default render, given from the home folder.
  const rendered = await recording({ action: 'render', input: '~/rec/demo.mp4' });
  const output = path.join(folder, 'demo.slate.mp4');
  assert.deepEqual(rendered, { status: 'ok', output, preset: 'slate' });
  const media = await probe(output);
  const video = media.streams.find((s) => s.codec_type === 'video');
  assert.equal(video.width, W);
  assert.equal(video.height, H);
  assert.ok(Math.abs(Number(media.format.duration) - 3) < 0.1, media.format.duration);
  assert.ok(media.streams.some((s) => s.codec_type === 'audio'), 'the sound is kept');

  // The card covers 82 % with 9 % margins: R = (115.2, 64.8, 1049.6, 590.4).
  const at = await frameAt(output, 1.5);
  assert.ok(isRed(at(640, 360)), 'centre');
  for (const [x, y, inside] of [[119, 360, true], [111, 360, false], [1160, 360, true], [1168, 360, false],
    [640, 69, true], [640, 60, false], [640, 651, true], [640, 660, false],
    [118, 68, false], [126, 76, true], [1161, 651, false], [1153, 643, true]]) {
    assert.equal(isRed(at(x, y)), inside, `${x}, ${y} should ${inside ? '' : 'not '}be on the card: ${at(x, y)}`);
  }
  // The gradient far from the card, and the shadow below it darker than above.
  for (const [x, y] of [[2, 2], [1277, 717], [2, 717], [1277, 2]]) {
    assert.ok(near(at(x, y), gradientAt(x, y), 12), `${x}, ${y}: ${at(x, y)} against ${gradientAt(x, y)}`);
  }
  assert.ok(darkening(at(640, 662), 640, 662) < darkening(at(640, 58), 640, 58) - 0.1, 'shadow below');

  // Another picture, sped up with a cut: the right length, and the answer
  // names the speed and the kept ranges.
  const cut = await recording({ action: 'render', input: pattern, speed: 2, drop_ranges: [[1, 2]] });
  assert.deepEqual(cut, { status: 'ok', output: path.join(folder, 'pattern.slate.2x.cut.mp4'), preset: 'slate',
    speed: 2, keep_ranges: [[0, 1], [2, 3]] });
  assert.ok(Math.abs(Number((await probe(cut.output)).format.duration) - 1) < 0.1);
  assert.equal((await probe(cut.output)).streams.find((s) => s.codec_type === 'video').width, W);

  // The error texts, and nothing written for them.
  const before = readdirSync(folder).sort();
  const cases = [
    [{}, { error: "render requires 'input' (path to source .mp4)" }],
    [{ input: '~/rec/none.mp4' }, { error: `input not found: ${path.join(folder, 'none.mp4')}` }],
    [{ input: red, preset: 'Slate' },
      { error: "unknown preset 'Slate'", available: 'slate, graphite, dusk, arctic, linen, ice, sunset, forest, blush' }],
    [{ input: red, drop_ranges: [[0, 10]] }, { error: 'drop_ranges covers the entire input \u2014 nothing left to render' }],
    [{ input: red, keep_ranges: [[0, 2], [1, 3]] },
      { error: 'render failed: keep_ranges overlap between (0.0, 2.0) and (1.0, 3.0)' }],
    [{ input: pattern, trim_start: 2, trim_end: 1 },
      { error: 'render failed: trim_end (1.0s) must be greater than trim_start (2.0s); source is 3.00s' }],
  ];
  for (const [args, expected] of cases) assert.deepEqual(await recording({ action: 'render', ...args }), expected);
  assert.deepEqual(readdirSync(folder).sort(), before);

  // A folder at the output is refused and kept as it was.
  const taken = path.join(folder, 'taken.mp4');
  mkdirSync(taken);
  writeFileSync(path.join(taken, 'inside.txt'), 'kept');
  assert.deepEqual(await recording({ action: 'render', input: red, output: '~/rec/taken.mp4' }),
    { error: 'render failed: Is a directory' });
  assert.equal(readFileSync(path.join(taken, 'inside.txt'), 'utf8'), 'kept');
  assert.deepEqual(readdirSync(folder).sort(), [...before, 'taken.mp4'].sort());
  assert.ok(existsSync(output));
  await client.close();
}, async () => {
  await vexa?.stop();
  desktopHost?.stdin.end();
  home.remove();
});
