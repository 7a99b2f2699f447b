// The web tool's screenshot through the real vexa and the reference SDK
// client, beside a raw "Page.captureScreenshot" through chrome-remote-interface
// on a headless Chromium of the bench's own, and beside the screenshot step
// of chrome-devtools-mcp and Playwright MCP (peer_step.mjs), all on the
// same loopback page in the same run. Medians of `rounds` after a warm-up.
//   node screenshot_mcp_bench.mjs <vexa> [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { connectClient, httpTransport, privateHome, startVexa, vexaPort } from '../../tests/support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../../tests/support/web_fixture.mjs';

const [vexaProgram, roundsText = '20'] = process.argv.slice(2);
const rounds = Number(roundsText);
const here = path.dirname(fileURLToPath(import.meta.url));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const timed = async (call) => {
  await call();
  const ms = [];
  for (let i = 0; i < rounds; ++i) {
    const t0 = performance.now();
    await call();
    ms.push(performance.now() - t0);
  }
  return median(ms);
};

const paragraphs = Array.from({ length: 30 }, (_, i) => `<p>Paragraph ${i + 1}: the harbour committee met again.</p>`);
const site = await fixtureSite({ '/page.html': `<!doctype html><title>Minutes</title>${paragraphs.join('')}` });
const url = site.url('/page.html');
const chromium = execFileSync('sh', ['-c', 'command -v chromium || command -v google-chrome'], { encoding: 'utf8' }).trim();
const report = {};

const home = privateHome('vexa-screenshot-bench-');
const vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
try {
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-screenshot-bench');
  await client.callTool({ name: 'web', arguments: { action: 'start', url } });
  report['vexa web screenshot (MCP)'] = await timed(async () => {
    const shot = await client.callTool({ name: 'web', arguments: { action: 'screenshot' } });
    if (shot.content[0].type !== 'image') throw new Error('no image');
  });
  await client.close();
} finally {
  await vexa.stop();
}

const profile = mkdtempSync(path.join(tmpdir(), 'vexa-raw-profile-'));
const browser = spawn(chromium, ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
  ...(process.getuid() === 0 ? ['--no-sandbox'] : []), 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
try {
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    browser.stderr.on('data', (chunk) => {
      seen += chunk;
      const found = seen.match(/DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//);
      if (found) resolve(Number(found[1]));
    });
    browser.on('exit', () => reject(new Error('the browser ended')));
  });
  const CDP = createRequire(path.join(process.env.VEXA_NPM_CACHE, 'cdp-bench', 'package.json'))('chrome-remote-interface');
  const raw = await CDP({ host: '127.0.0.1', port, local: true });
  await raw.Page.enable();
  await Promise.all([raw.Page.loadEventFired(), raw.Page.navigate({ url })]);
  report['raw Page.captureScreenshot (chrome-remote-interface)'] = await timed(() => raw.Page.captureScreenshot({ format: 'png' }));
  await raw.close();
} finally {
  browser.kill();
  await new Promise((resolve) => browser.once('exit', resolve));
  rmSync(profile, { recursive: true, force: true });
}

const peers = execFileSync(process.execPath, [path.join(here, 'peer_step.mjs'), chromium, url, String(rounds), 'screenshot'],
  { encoding: 'utf8', env: process.env });
for (const line of peers.split('\n').filter(Boolean)) {
  const peer = JSON.parse(line);
  report[peer.peer] = peer.skipped ? `skipped: ${peer.skipped}` : median(peer.ms);
}
await site.close();
home.remove();
for (const [name, value] of Object.entries(report))
  console.log(`${name.padEnd(56)} ${typeof value === 'number' ? `${value.toFixed(1)} ms` : value}`);
