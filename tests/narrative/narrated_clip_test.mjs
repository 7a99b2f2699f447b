// A recorded segment becomes its narrated clip: the real vexa, in a private
// HOME, drafts the segment's narrative from its action log and saves the
// agent's edit over the reference SDK client; vexa-video then applies that
// saved narrative to the segment's video.mp4, and the clip is read back with
// ffprobe and ffmpeg's own decoder.
//   node narrated_clip_test.mjs <vexa> <vexa-video>
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ffmpeg, green, pixel, probe, red } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram, vexaVideo] = process.argv.slice(2);

// The speech cache's file of a line in the narrative's default voice.
const cachedLine = (segment, text) => path.join(segment, 'tts',
  `${createHash('sha1').update(`v=brian|t=${text}`).digest('hex')}.mp3`);

const home = privateHome('vexa-narrated-clip-');
const segment = path.join(home.home, 'Downloads', 'Vexa Recordings', 'demo-e2e', 'seg-01-shop.test');

let server = null;
await runTest('a segment narrated with the narrative vexa saved', async () => {
  mkdirSync(segment, { recursive: true });
  // Twelve seconds: red until 6 s, green after, over a 440 Hz tone.
  const video = path.join(segment, 'video.mp4');
  await ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=320x240:r=30:d=6', '-f', 'lavfi', '-i', 'color=c=lime:s=320x240:r=30:d=6',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=12', '-filter_complex', '[0:v][1:v]concat=n=2:v=1:a=0[v]',
    '-map', '[v]', '-map', '2:a', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', video);
  writeFileSync(path.join(segment, 'meta.json'), JSON.stringify({ duration: 12, kind: 'browser' }));
  writeFileSync(path.join(segment, 'video.actions.jsonl'), [
    JSON.stringify({ args: { purpose: 'open the pricing page' }, kind: 'tool', t: 2, tool: 'web.click' }),
    JSON.stringify({ kind: 'tool', t: 8, tool: 'recording.end_demo' }),
  ].join('\n'));

  server = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-narrated-clip-test');
  const draft = await callJson(client, 'recording', { action: 'suggest_narrative', dir: segment });
  assert.equal(draft.status, 'draft', JSON.stringify(draft));
  const narrative = structuredClone(draft.narrative);
  delete narrative._note;
  for (const span of narrative.spans) { delete span._from; }
  const keeps = narrative.spans.filter((s) => s.op === 'keep');
  assert.equal(keeps.length, 2, JSON.stringify(narrative));
  keeps[0].say = 'Here are the prices.';
  const saved = await callJson(client, 'recording', { action: 'set_narrative', dir: segment, narrative });
  assert.equal(saved.status, 'narrative_saved', JSON.stringify(saved));
  await client.close();

  // The first line is cached (as a provider's WAV answer under the cache's
  // name) and runs one second past its 3 s stretch; the second was never
  // synthesised and there is no provider.
  const line = cachedLine(segment, 'Here are the prices.');
  mkdirSync(path.dirname(line), { recursive: true });
  await ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=880:sample_rate=44100:duration=4', '-f', 'wav', line);
  const cut = path.join(segment, 'cut.mp4');
  const printed = execFileSync(vexaVideo, ['apply', video, path.join(segment, 'narrative.json'), segment, cut]);
  const result = JSON.parse(printed.toString());
  const [first, second] = keeps.map((s) => s.to - s.t);
  assert.deepEqual(Object.keys(result).sort(), ['duration', 'height', 'lines_rendered', 'preset', 'tts_missing', 'width']);
  assert.equal(result.lines_rendered, 2);
  assert.equal(result.tts_missing, 1);
  assert.equal(result.preset, 'libx264 h264@8Mbps');
  assert.deepEqual([result.width, result.height], [320, 240]);
  assert.ok(Math.abs(result.duration - (first + 1 + second)) < 0.01, JSON.stringify(result));
  assert.ok(existsSync(path.join(segment, 'tts-tail-1.mp4')));

  const media = await probe(cut);
  const streams = Object.fromEntries(media.streams.map((s) => [s.codec_type, s]));
  assert.equal(streams.video.profile, 'High');
  assert.equal(streams.audio.codec_name, 'aac');
  assert.ok(Math.abs(Number(media.format.duration) - result.duration) < 0.1, media.format.duration);
  // The first keep shows red, its tail holds its last (red) frame, the
  // second keep (after 6 s of the source) shows green.
  assert.ok(red(await pixel(cut, 0.5)));
  assert.ok(red(await pixel(cut, first + 0.5)));
  assert.ok(green(await pixel(cut, first + 1 + second / 2)));
  assert.deepEqual(JSON.parse(readFileSync(path.join(segment, 'narrative.json'), 'utf8')), narrative);
}, async () => {
  await server?.stop();
  home.remove();
});
