// A demo bag stitched by the real vexa over MCP: three hand-made segments
// (one without a narrative), the preview and the human gate before any
// speech is bought, the approved stitch within the call and then in the
// background, its speech from the stand-in of a cloud provider on 127.0.0.1,
// and the combined video read back with ffprobe and ffmpeg's own decoder.
//   node stitch_demo_test.mjs <vexa> <tts-stand-in>
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { blue, ffmpeg, pixel, probe, red } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startTtsStandIn } from '../support/tts_stand_in.mjs';

const [vexaProgram, standInProgram] = process.argv.slice(2);

const duration = async (file) => Number((await probe(file)).format.duration);
const clipOf = (segment, voice, text) => path.join(segment, 'tts',
  `${createHash('sha1').update(`v=${voice}|t=${text}`).digest('hex')}.mp3`);
const rowsOf = (file) => readFileSync(file, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
const listing = (folder) => readdirSync(folder, { recursive: true }).filter((f) => !f.includes('/tts/')).sort();

const standIn = await startTtsStandIn(standInProgram);
const { requests } = standIn;

const home = privateHome('vexa-stitch-');
const bag = path.join(home.home, 'Downloads', 'Vexa Recordings', 'demo-e2e');
// Three seconds of one colour over a tone, with its meta.json and action log.
const segment = async (name, colour, narrative, rows) => {
  const dir = path.join(bag, name);
  mkdirSync(dir, { recursive: true });
  await ffmpeg('-f', 'lavfi', '-i', `color=c=${colour}:s=320x240:r=30:d=3`, '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path.join(dir, 'video.mp4'));
  writeFileSync(path.join(dir, 'meta.json'), JSON.stringify({ duration: 3, kind: 'browser', target: name }));
  writeFileSync(path.join(dir, 'video.actions.jsonl'), rows.map((r) => JSON.stringify(r)).join('\n') + '\n');
  if (narrative) writeFileSync(path.join(dir, 'narrative.json'), JSON.stringify(narrative));
  return dir;
};

let vexa = null;
let client = null;
await runTest('stitch a demo over MCP', async () => {
  const shop = await segment('seg-01-shop', 'red', {
    spans: [{ op: 'keep', t: 0, to: 1.5, say: 'Here are the prices.' }, { op: 'keep', t: 1.5, to: 3 }],
  }, [{ kind: 'tool', t: 1, tool: 'web.click' }]);
  const cart = await segment('seg-02-cart', 'blue', {
    voice: 'nova',
    spans: [{ op: 'keep', t: 0, to: 1, say: 'Into the cart.' }, { op: 'cut', t: 1, to: 2 }, { op: 'keep', t: 2, to: 3 }],
  }, [{ kind: 'tool', t: 0.5, tool: 'web.scan' }, { kind: 'tool', t: 1.5, tool: 'web.scroll' },
    { kind: 'tool', t: 2.5, tool: 'web.type' }, { kind: 'note', text: 'no time' }]);
  await segment('seg-03-raw', 'lime', null, [{ kind: 'tool', t: 1, tool: 'web.key' }]);
  writeFileSync(path.join(bag, 'demo.json'), JSON.stringify({ id: 'demo-e2e', segments: [
    { dir: 'seg-01-shop' }, { dir: 'seg-02-cart' }, { dir: 'seg-03-raw' }] }));
  const before = { bag: listing(bag) };

  vexa = await startVexa(vexaProgram, home, { VEXA_TTS_BASE_URL: standIn.baseUrl });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-stitch-test');
  const recording = (args) => callJson(client, 'recording', args);
  assert.equal((await callJson(client, 'tts', { action: 'configure', provider: 'openai', api_key: 'sk-e2e-stitch' }))
    .status, 'configured');

  // The preview and the gate; no speech is bought.
  const asked = await recording({ action: 'stitch_demo', dir: bag });
  assert.equal(asked.status, 'awaiting_human', JSON.stringify(asked));
  assert.deepEqual(asked.preview, { segments: 2, narration_lines: 2, cached: 0, new_tts: 2, total_chars: 34, lines: [
    { segment: 'seg-01-shop', t: 0, say: 'Here are the prices.', cached: false, voice: 'brian' },
    { segment: 'seg-02-cart', t: 0, say: 'Into the cart.', cached: false, voice: 'nova' }] });
  assert.equal(asked.prompt, 'Stitch 2 segments with 2 narration lines (0 cached, 2 need new TTS, 34 chars total). '
    + 'Approve to burn TTS credit and render combined.mp4.');
  assert.equal(requests.length, 0);
  const refused = await recording({ action: 'stitch_demo', dir: bag, approved: true, wait: true });
  assert.equal(refused.status, 'awaiting_human', 'no resume, no approval');
  assert.equal(requests.length, 0);

  assert.equal((await callJson(client, 'web', { action: 'resume' })).status, 'resumed');
  // Speech, three renders and their concatenation in one call: on a busy
  // machine that outlasts the client's default wait of a minute.
  const stitched = await callJson(client, 'recording', { action: 'stitch_demo', dir: bag, approved: true, wait: true,
    subtitles: true, background: 'Ice' }, { timeout: 240_000 });
  assert.equal(stitched.status, 'stitched', JSON.stringify(stitched));
  assert.equal(stitched.segments, 2);
  assert.deepEqual([stitched.lines_rendered, stitched.tts_cache_hits, stitched.tts_new], [2, 0, 2]);
  assert.deepEqual(stitched.warnings,
    ['seg-03-raw: no narrative.json (call session end with narrative or set_narrative)']);
  assert.deepEqual(stitched.render_results.map((r) => r.segment), ['seg-01-shop', 'seg-02-cart']);
  const [first, second] = stitched.render_results.map((r) => r.duration);
  assert.ok(Math.abs(first - 3) < 0.05 && Math.abs(second - 2) < 0.05, JSON.stringify(stitched.render_results));
  const combined = path.join(bag, 'combined.mp4');
  assert.equal(stitched.combined, combined);
  const combinedDuration = await duration(combined);
  assert.ok(Math.abs(combinedDuration - (first + second)) < 0.15, String(combinedDuration));
  // The card in the middle, the ice gradient around it.
  assert.ok(red(await pixel(combined, 1)));
  assert.ok(blue(await pixel(combined, first + 1)));
  const ice = ([r, g, b]) => r > 110 && r < 215 && g > 170 && g < 240 && b > 195 && b < 245;
  for (const at of [1, first + 1]) {
    const corner = await pixel(combined, at, { x: 2, y: 2 });
    assert.ok(ice(corner), String(corner));
  }
  // Each segment's lines bought once for its cut; the subtitles' timing may buy them once more.
  const bought = requests.length;
  assert.ok(bought >= 2 && bought <= 4, String(bought));
  assert.ok(existsSync(clipOf(shop, 'brian', 'Here are the prices.')));
  assert.ok(existsSync(clipOf(cart, 'nova', 'Into the cart.')));

  // The log's rows on the combined video; the one inside the cut is gone.
  const near = (a, b) => Math.abs(a - b) < 0.01;
  const rows = rowsOf(stitched.combined_log);
  assert.deepEqual(rows.map((r) => [r.segment, r.tool ?? r.kind]), [['seg-01-shop', 'web.click'],
    ['seg-02-cart', 'web.scan'], ['seg-02-cart', 'web.type'], ['seg-02-cart', 'note']]);
  assert.ok(near(rows[0].t, 1) && near(rows[1].t, first + 0.5) && near(rows[2].t, first + 1.5), JSON.stringify(rows));
  assert.equal(rows[3].t, undefined);

  // Everything cached now: the next ask says so, and a background stitch
  // buys no speech.
  const again = await recording({ action: 'stitch_demo', dir: bag });
  assert.equal(again.prompt,
    'Stitch 2 segments with 2 narration lines (all cached \u2014 no TTS will run). Approve to render.');
  assert.equal((await callJson(client, 'web', { action: 'resume' })).status, 'resumed');
  const started = await recording({ action: 'stitch_demo', dir: bag, approved: true });
  assert.equal(started.status, 'started', JSON.stringify(started));
  assert.match(started.job_id, /^job-[0-9a-f]{12}$/);
  assert.deepEqual(started.preview, { segments: 2, narration_lines: 2, tts_cache_hits: 2, tts_new: 0 });
  let job = null;
  await waitFor(async () => {
    job = await recording({ action: 'stitch_status', job_id: started.job_id });
    return job.state !== 'running';
  }, 'the background stitch', 240_000);
  assert.equal(job.state, 'completed', JSON.stringify(job));
  assert.equal(job.kind, 'stitch_demo');
  assert.equal(job.result.status, 'stitched');
  assert.equal(job.result.tts_cache_hits, 2);
  assert.equal(job.error, undefined);
  assert.match(job.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(requests.length, bought);

  assert.deepEqual(await recording({ action: 'stitch_status' }),
    { error: 'stitch_status requires `job_id` from a prior stitch_demo response' });
  assert.deepEqual(await recording({ action: 'stitch_status', job_id: 'job-000000000000' }),
    { error: 'no job found for id job-000000000000 (may have aged out \u2014 re-run stitch_demo)' });

  // Nothing in the bag but the recordings' own files and what the stitch makes.
  const made = ['combined.actions.jsonl', 'combined.mp4', 'combined.words.json', 'seg-01-shop/cut.mp4', 'seg-01-shop/tts',
    'seg-02-cart/cut.mp4', 'seg-02-cart/tts'];
  assert.deepEqual(listing(bag), [...before.bag, ...made].sort());
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  standIn.stop();
  home.remove();
});
