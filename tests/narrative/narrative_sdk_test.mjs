// The real vexa, in a private HOME, drafts a narrative from a segment's
// action log and saves an agent's narrative into the segment folder, checked
// against the recording's length, over the reference SDK client.
//   node narrative_sdk_test.mjs <vexa>
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);

const home = privateHome('vexa-narrative-');
const demo = path.join(home.home, 'Downloads', 'Vexa Recordings', 'demo-e2e');
const segment = (name, files) => {
  const dir = path.join(demo, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) writeFileSync(path.join(dir, file), text);
  return dir;
};

const actionLog = [
  JSON.stringify({ kind: 'recording_start', t: 0 }),
  '',
  JSON.stringify({ args: { purpose: 'open the pricing page' }, kind: 'tool', t: 2, tool: 'web.click' }),
  'this line is not JSON',
  JSON.stringify({ kind: 'tool', t: 2.2, tool: 'web.scan' }),
  JSON.stringify({ api_calls: ['https://shop.test/api/prices'], kind: 'net_burst_end', primary_status: 200, t: 3.5 }),
  '   ',
  JSON.stringify({ kind: 'tool', t: 8, tool: 'recording.end_demo' }),
  '',
].join('\n');

const hint = 'Edit `say` text + tweak span boundaries, then save via recording set_narrative { dir, narrative }. '
  + 'Drop `_from` and `_note` keys before saving \u2014 they\'re hints for you, not part of the schema.';

// Draft times carry the binary rounding of their sums; milliseconds are what counts.
const ms = (seconds) => Math.round(seconds * 1000) / 1000;

let server = null;
await runTest('narratives over MCP', async () => {
  server = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-narrative-test');
  const recording = (args) => callJson(client, 'recording', args);

  const finished = segment('seg-01-shop.test', {
    'meta.json': JSON.stringify({ duration: 12, kind: 'browser' }),
    'video.actions.jsonl': actionLog,
  });
  const draft = await recording({ action: 'suggest_narrative', dir: finished });
  assert.equal(draft.status, 'draft', JSON.stringify(draft));
  assert.equal(draft.duration, 12);
  assert.equal(draft.hint, hint);
  assert.equal(draft.narrative.voice, 'brian');
  assert.match(draft.narrative._note, /^Suggested draft\./);
  assert.deepEqual(draft.narrative.spans.map((s) => [s.op, ms(s.t), ms(s.to), s.say, s._from]), [
    ['cut', 0, 2.9, undefined, undefined],
    ['keep', 2.9, 5.9, 'Open The Pricing Page.', 'web.click'],
    ['cut', 5.9, 7.7, undefined, undefined],
    ['keep', 7.7, 10.7, 'End Demo.', 'recording.end_demo'],
    ['cut', 10.7, 12, undefined, undefined],
  ]);
  assert.deepEqual(readdirSync(finished).sort(), ['meta.json', 'video.actions.jsonl'], 'a draft writes nothing');

  const noLog = segment('seg-02-nolog', {});
  assert.deepEqual(await recording({ action: 'suggest_narrative', dir: noLog }), { error: `no video.actions.jsonl in ${noLog}` });
  const unfinished = segment('seg-03-recording', { 'meta.json': JSON.stringify({ kind: 'native' }), 'video.actions.jsonl': actionLog });
  assert.deepEqual(await recording({ action: 'suggest_narrative', dir: unfinished }),
    { error: `couldn't read recording_duration from ${path.join(unfinished, 'meta.json')} \u2014 is the segment finalized?` });
  assert.deepEqual(await recording({ action: 'suggest_narrative' }),
    { error: "missing 'dir' (segment dir containing video.actions.jsonl + meta.json)" });

  // The agent edits the draft and saves it, hint keys and all.
  const edited = structuredClone(draft.narrative);
  edited.spans[1].say = 'Here are the prices.';
  const saved = await recording({ action: 'set_narrative', dir: finished, narrative: edited });
  const file = path.join(finished, 'narrative.json');
  assert.deepEqual(saved, { status: 'narrative_saved', path: file, spans: 5 });
  const text = readFileSync(file, 'utf8');
  assert.deepEqual(JSON.parse(text), edited);
  assert.ok(text.startsWith('{\n  "_note": "Suggested draft.'), text);

  // Later calls that fail leave that file as it was.
  const tooShort = structuredClone(edited);
  tooShort.spans[4].to = 11;
  const refusals = [
    [{ narrative: edited }, "missing 'dir' (segment dir containing video.mp4)"],
    [{ dir: `${finished}-gone`, narrative: edited }, `segment dir not found: ${finished}-gone`],
    [{ dir: finished }, "missing 'narrative' object"],
    [{ dir: finished, narrative: [edited] }, 'narrative must be an object'],
    [{ dir: finished, narrative: { spans: [] } }, 'narrative.spans must be a non-empty array'],
    [{ dir: finished, narrative: tooShort },
      'spans cover [0, 11.0] but recording is 12.0s \u2014 extend the last span or add one to cover the tail'],
    [{ dir: finished, narrative: { spans: [{ t: 0, to: 12, op: 'trim' }] } },
      'spans[0] op="trim" is not recognized; use one of: keep, cut, speed, pause'],
  ];
  for (const [args, error] of refusals) {
    assert.deepEqual(await recording({ action: 'set_narrative', ...args }), { error }, JSON.stringify(args));
    assert.equal(readFileSync(file, 'utf8'), text);
  }
  assert.deepEqual(readdirSync(finished).sort(), ['meta.json', 'narrative.json', 'video.actions.jsonl']);

  // Without meta.json the narrative is checked without the recording's length.
  const bare = segment('seg-04-bare', {});
  assert.deepEqual(await recording({ action: 'set_narrative', dir: bare, narrative: tooShort }),
    { status: 'narrative_saved', path: path.join(bare, 'narrative.json'), spans: 5 });
  // A session end without an open demo checks its narrative and saves nothing.
  const ended = await callJson(client, 'session', { action: 'end', note: 'n', narrative: edited });
  assert.equal(ended.narrative_error,
    'narrative ignored \u2014 no demo bag is open. Wrap your flow with recording start_demo first.', JSON.stringify(ended));
  assert.equal(ended.narrative_saved, undefined);
  const refused = await callJson(client, 'session', { action: 'end', note: 'n', narrative: { spans: 'x' } });
  assert.equal(refused.narrative_error, 'narrative.spans must be a non-empty array', JSON.stringify(refused));
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
