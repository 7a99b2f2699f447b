// A video narrated by the real vexa over MCP: the preview and the human gate
// before any speech is bought, then, after "web resume", a generated clip
// with a menu on screen narrated with speech from the stand-in of a cloud
// provider on 127.0.0.1; the narrated file is read back with ffprobe and
// ffmpeg's own decoder.
//   node narrate_video_test.mjs <vexa> <tts-stand-in>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ffmpeg, pixel, probe } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';
import { startTtsStandIn } from '../support/tts_stand_in.mjs';

const [vexaProgram, standInProgram] = process.argv.slice(2);

// The sound as mono 16-bit samples at 44.1 kHz.
const sound = (file) => {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', file, '-map', '0:a', '-ac', '1', '-ar', '44100',
    '-f', 's16le', '-'], { maxBuffer: 1 << 28 });
  return new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
};
// The amplitude of one frequency over [from, to) seconds (Goertzel).
const level = (samples, from, to, frequency) => {
  const first = Math.floor(from * 44100), last = Math.min(samples.length, Math.floor(to * 44100));
  const c = 2 * Math.cos(2 * Math.PI * frequency / 44100);
  let s1 = 0, s2 = 0;
  for (let i = first; i < last; i++) [s1, s2] = [samples[i] / 32768 + c * s1 - s2, s1];
  return 2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - c * s1 * s2)) / (last - first);
};
const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const menuLine = (text, y) => `drawtext=fontfile=${font}:text='${text}':x=200:y=${y}:fontsize=64:fontcolor=black`;
// The frame shown at `at`, decoded once: its pixel at (x, y) as [r, g, b].
const frame = async (file, at) => {
  const rgb = await ffmpeg('-ss', String(at), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-');
  return (x, y) => [...rgb.subarray((y * 1280 + x) * 3, (y * 1280 + x) * 3 + 3)];
};
const isRed = ([r, g, b]) => r > 180 && g < 110 && b < 110;
// Red pixels in a column below a menu line drawn at y.
const redBelow = (at, y) => {
  let hits = 0;
  for (let dy = 40; dy < 110; dy++) if (isRed(at(260, y + dy))) hits++;
  return hits;
};

const standIn = await startTtsStandIn(standInProgram);
const { requests } = standIn;
const home = privateHome('vexa-narrate-video-');
const clips = path.join(home.home, 'clips');
const tmp = path.join(home.home, 'tmp');

let vexa = null;
let client = null;
await runTest('narrate a video over MCP', async () => {
  mkdirSync(clips);
  mkdirSync(tmp);
  // Four seconds of a white screen with two menu lines, over a 1 kHz tone.
  const input = path.join(clips, 'demo.mp4');
  await ffmpeg('-f', 'lavfi', '-i', 'color=c=white:s=1280x720:r=30:d=4', '-f', 'lavfi', '-i', 'sine=frequency=1000:duration=4',
    '-vf', `${menuLine('Save As\u2026', 300)},${menuLine('Save', 450)}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-shortest', input);
  const output = path.join(clips, 'demo.narrated.mp4');
  writeFileSync(output, 'an earlier narration');

  vexa = await startVexa(vexaProgram, home, { VEXA_TTS_BASE_URL: standIn.baseUrl, TMPDIR: tmp });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-narrate-video-test');
  const recording = (args) => callJson(client, 'recording', args);
  assert.equal((await callJson(client, 'tts', { action: 'configure', provider: 'openai', api_key: 'sk-e2e-narrate' }))
    .status, 'configured');
  const spoken = requests.length;

  const request = {
    action: 'narrate_video', input, voice: 'nova',
    script: [{ t: 0.5, text: 'Open the file menu.' }, { t: 2.0, text: 'Then click Save.' }],
    annotations: [{ t_start: 1.0, t_end: 2.5, text: 'Save', color: 'red' }],
  };
  const asked = await recording(request);
  assert.equal(asked.status, 'awaiting_human', JSON.stringify(asked));
  assert.equal(asked.reason, 'narrate_video_approval');
  assert.equal(asked.prompt, 'Mix 2 narration lines (35 chars) + 1 underline onto demo.mp4. Voice: nova. '
    + 'TTS will burn provider credit when you approve.');
  assert.deepEqual(asked.preview.lines, [{ t: 0.5, text: 'Open the file menu.', chars: 19 },
    { t: 2, text: 'Then click Save.', chars: 16 }]);
  assert.equal(asked.preview.annotation_count, 1);
  assert.equal((await recording({ ...request, approved: true })).status, 'awaiting_human', 'no resume, no approval');
  assert.equal(requests.length, spoken);

  assert.equal((await callJson(client, 'web', { action: 'resume' })).status, 'resumed');
  const narrated = await client.callTool({ name: 'recording', arguments: { ...request, approved: true } }, undefined,
    { timeout: 240_000 });
  const result = JSON.parse(narrated.content[0].text);
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.equal(result.output, output);
  assert.equal(result.lines_rendered, 2);
  assert.equal(result.annotations_rendered, 1);
  assert.equal(result.annotations_unresolved, undefined);
  assert.equal(result.words_json, path.join(clips, 'demo.words.json'));
  assert.equal(requests.length, spoken + 2);
  assert.deepEqual(requests.slice(spoken).map((r) => JSON.parse(r.body).input), ['Open the file menu.', 'Then click Save.']);

  // One entry per script word, in order.
  const words = JSON.parse(readFileSync(result.words_json, 'utf8'));
  assert.deepEqual(words.map((w) => w.t), ['Open', 'the', 'file', 'menu.', 'Then', 'click', 'Save.']);
  assert.equal(result.word_count, 7);

  const media = await probe(output);
  assert.deepEqual(media.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
  const video = media.streams.find((s) => s.codec_type === 'video');
  assert.deepEqual([video.width, video.height], [1280, 720]);
  assert.ok(Math.abs(Number(video.duration) - 4) < 0.1, video.duration);

  // The underline under 'Save' during its window only, never under 'Save As…'.
  for (const [at, shown] of [[0.5, false], [1.5, true], [2.4, true], [3.2, false]]) {
    const shownAt = await frame(output, at);
    assert.equal(redBelow(shownAt, 450) > 0, shown, `under Save at ${at}`);
    assert.equal(redBelow(shownAt, 300), 0, `under Save As at ${at}`);
  }
  // A dark pill near the top while a line's words are spoken, white between.
  const pills = async (times) => Promise.all(times.map(async (at) => (await pixel(output, at, { x: 640, y: 55 }))[0] < 90));
  assert.ok((await pills([0.6, 0.65, 0.7])).some(Boolean), 'a pill while the first line is spoken');
  assert.ok((await pills([2.1, 2.15, 2.2])).some(Boolean), 'a pill while the second line is spoken');
  assert.ok(!(await pills([1.3, 1.6, 3.5])).some(Boolean), 'no pill between the lines');

  // Both lines at their anchors over the source at about a tenth.
  const out = sound(output), source = sound(input);
  for (const [from, to] of [[0.52, 0.75], [2.02, 2.25]]) assert.ok(level(out, from, to, 440) > 0.02, `a line at ${from}`);
  assert.ok(level(out, 1.2, 1.8, 440) < 0.005, 'no line between the anchors');
  const ratio = level(out, 1.0, 1.9, 1000) / level(source, 1.0, 1.9, 1000);
  assert.ok(ratio > 0.06 && ratio < 0.16, `the source at ${ratio} of its level`);

  assert.deepEqual(readdirSync(tmp).filter((f) => f.startsWith('vexa-narrate-')), []);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  standIn.stop();
  home.remove();
});
