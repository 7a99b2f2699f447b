// What an agent reads from the real vexa: the server instructions, every
// description in tools/list, the quick commands' titles and the answers of
// calls that report on a browser, Safari and a narrated video say nothing
// that belongs to another platform, name only the skills vexa installs, and
// title commands in words.
//   node agent_texts_test.mjs <vexa>
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ffmpeg } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);

const banned = [
  ['Mac', /\bMacs?\b/], ['macOS', /macOS/i], ['Option key', /⌥/], ['Command key', /⌘/],
  ['System Settings', /System Settings/], ['Apple Events', /Apple Events/], ['ScreenCaptureKit', /ScreenCaptureKit/],
  ['AVAsset', /AVAsset/], ['NSSpeechSynthesizer', /NSSpeechSynthesizer/], ['EventKit', /EventKit/],
  ['an Apple bundle id', /\bcom\.(apple|tinyspeck)\.|macgap/], ['a debugging port', /remote-debugging-port/],
];
// AppleScript may be named only to say it is not available here.
const appleScriptAllowed = /AppleScript[^.]*not available|not available[^.]*AppleScript/;
// The quick command texts that still describe the template language being
// replaced; once rewritten they are checked like every other.
const beingReplaced = [/expose very little on macOS\./, /^save only: AppleScript template body/];
// A name of the skills' kind, as "vexa-narrated-demo".
const skillName = /\bvexa-[a-z]+(?:-[a-z]+)*\b(?!-)/g;
// Capitals standing alone, as "Open U R L".
const splitLetters = /\b\p{Lu} \p{Lu}\b/u;

// Every description in a tool definition, with where it sits.
function descriptions(value, where, out = []) {
  if (Array.isArray(value)) value.forEach((v, i) => descriptions(v, `${where}[${i}]`, out));
  else if (value && typeof value === 'object')
    for (const [key, v] of Object.entries(value)) {
      if (key === 'description' && typeof v === 'string') out.push([where, v]);
      else descriptions(v, `${where}.${key}`, out);
    }
  return out;
}

// Every text in an answer, with where it sits.
function answerTexts(value, where, out = []) {
  if (typeof value === 'string') out.push([where, value]);
  else if (Array.isArray(value)) value.forEach((v, i) => answerTexts(v, `${where}[${i}]`, out));
  else if (value && typeof value === 'object')
    for (const [key, v] of Object.entries(value)) answerTexts(v, `${where}.${key}`, out);
  return out;
}

const home = privateHome('vexa-agent-texts-');
// No desktop entries of the machine's: the quick commands are the built-in ones.
const noSystemData = path.join(home.home, 'no-system-data');
mkdirSync(noSystemData);
const chromium = closedNetworkChromium(home);
const bag = path.join(home.home, 'Downloads', 'Vexa Recordings', 'demo-texts');

let vexa = null;
let site = null;
await runTest('agent texts', async () => {
  // A demo of one second-long segment, kept whole and narrated by no line.
  const segment = path.join(bag, 'seg-01');
  mkdirSync(segment, { recursive: true });
  await ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=64x48:r=30:d=1', '-f', 'lavfi',
    '-i', 'sine=frequency=440:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
    path.join(segment, 'video.mp4'));
  writeFileSync(path.join(segment, 'meta.json'), JSON.stringify({ duration: 1, kind: 'browser' }));
  writeFileSync(path.join(segment, 'narrative.json'), JSON.stringify({ spans: [{ op: 'keep', t: 0, to: 1 }] }));
  writeFileSync(path.join(bag, 'demo.json'), JSON.stringify({ id: 'demo-texts', segments: [{ dir: 'seg-01' }] }));
  site = await fixtureSite({ '/a.html': '<title>Alpha</title><p>a</p>' });

  vexa = await startVexa(vexaProgram, home, { ...chromium.env, XDG_DATA_DIRS: noSystemData });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-agent-texts');
  // An error with more than its text arrives as the whole object's JSON.
  const call = async (name, args, options) => {
    const result = await callJson(client, name, args, options);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const texts = [['instructions', client.getInstructions()]];
  for (const tool of (await client.listTools()).tools) texts.push(...descriptions(tool, tool.name));
  assert.ok(texts.length > 100, `${texts.length} texts`);
  assert.match(texts[0][1], /Linux desktop/);
  const described = texts.length;

  const commands = await call('quick_commands', { action: 'search' });
  assert.ok(commands.commands?.length > 0, JSON.stringify(commands));
  texts.push(...answerTexts(commands, 'quick_commands search'));

  // The browser the session started ends behind vexa's back.
  const started = await call('web', { action: 'start', url: site.url('/a.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const browser = automationChromium(home);
  assert.ok(browser, 'the automation browser runs');
  process.kill(browser, 'SIGKILL');
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000);
  let adopted = null;
  await waitFor(async () => {
    adopted = await call('web', { action: 'cdp_adopt', url_pattern: 'a.html' });
    return adopted.error?.startsWith('No CDP Chrome running');
  }, 'vexa to see the browser gone', 30_000);
  texts.push(...answerTexts(adopted, 'web cdp_adopt'));

  const safari = await call('web_content', { browser: 'safari', search_phrase: 'price' });
  assert.equal(safari.source, 'safari', JSON.stringify(safari));
  texts.push(...answerTexts(safari, 'web_content safari'));

  const stitch = () => call('recording', { action: 'stitch_demo', dir: bag, approved: true, wait: true },
    { timeout: 120_000 });
  let stitched = await stitch();
  if (stitched.status === 'awaiting_human') {
    assert.equal((await call('web', { action: 'resume' })).status, 'resumed');
    stitched = await stitch();
  }
  assert.equal(stitched.status, 'stitched', JSON.stringify(stitched));
  assert.equal(stitched.render_results.length, 1, JSON.stringify(stitched));
  texts.push(...answerTexts(stitched, 'recording stitch_demo'));

  const found = [];
  for (const [where, text] of texts) {
    if (where.startsWith('quick_commands') && beingReplaced.some((p) => p.test(text))) continue;
    for (const [name, pattern] of banned) if (pattern.test(text)) found.push(`${where}: ${name}`);
    const sentences = text.split(/(?<=\.)\s/).filter((s) => s.includes('AppleScript'));
    if (sentences.some((s) => !appleScriptAllowed.test(s))) found.push(`${where}: AppleScript`);
  }
  for (const command of commands.commands)
    if (splitLetters.test(command.title)) found.push(`quick command ${command.command}: title "${command.title}"`);

  // The skills vexa writes out and installs once it has started.
  await waitFor(() => existsSync(path.join(home.home, '.vexa/skills_version')), 'the skills to be installed', 60_000);
  const shipped = readdirSync(path.join(home.home, '.local/share/Vexa/skills'));
  assert.ok(shipped.includes('vexa-desktop-tools'), JSON.stringify(shipped));
  for (const [where, text] of texts.slice(0, described))
    for (const [name] of text.matchAll(skillName)) if (!shipped.includes(name)) found.push(`${where}: skill ${name}`);

  assert.deepEqual(found, []);
  await client.close();
}, async () => {
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site?.close();
  home.remove();
});
