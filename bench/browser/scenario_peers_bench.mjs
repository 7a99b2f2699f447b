// The order-form scenario through the real vexa over MCP beside the two
// other browser MCP servers (pinned in scripts/npm/browser-peers), each on
// the system Chromium, headless, in the same run. Three figures per server:
//   - cold start to the first scanned page: the server process started, the
//     MCP handshake, the page opened and its elements listed (vexa's "web
//     start" with the url, the peers' navigation and snapshot); a warm-up on
//     the same profile first, so each start reuses a warm profile;
//   - the scenario's steps: navigate, scan (vexa's scan for the button it
//     clicks next, the peers' snapshot), click "Check availability", type a
//     name into "Full name", read the page text, screenshot; one warm-up and
//     `repetitions` rounds, each checked for the status line and the name;
//   - the size of the scan's answer, the text an agent reads.
// Prints p50 and p95 per step, then vexa's ratio to each peer per step, for
// the whole and for the cold start.
//   node scenario_peers_bench.mjs <vexa> [repetitions] [cold starts]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  callJson, connectClient, headlessEnv, httpTransport, portAnswers, privateHome, sleep, vexaPort, waitFor,
} from '../../tests/support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../../tests/support/web_fixture.mjs';
import {
  browserPeers, connectPeer, hasImage, isInstalled, peerScenarioSteps, scenarioPage, scenarioStatus, textOf,
} from './browser_peers.mjs';

const [vexaProgram, repetitionsText = '20', coldText = '3'] = process.argv.slice(2);
const repetitions = Number(repetitionsText);
const coldStarts = Number(coldText);
const steps = ['navigate', 'scan', 'click', 'type', 'read', 'screenshot'];

const site = await fixtureSite({ '/order.html': scenarioPage() });
const orderUrl = site.url('/order.html');
const home = privateHome('vexa-scenario-peers-');
const chromium = closedNetworkChromium(home);

const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const now = () => Number(process.hrtime.bigint()) / 1e6;
function expect(condition, what) {
  if (!condition) throw new Error(what);
}
async function timed(lap, step, body) {
  const start = now();
  const value = await body();
  lap[step] = now() - start;
  return value;
}

// Rounds of one server's scenario after a warm-up: the laps and the scan's size.
async function rounds(scenario) {
  const laps = [];
  let scanChars = 0;
  for (let i = 0; i <= repetitions; i++) {
    const { lap, chars } = await scenario();
    scanChars = chars;
    if (i > 0) laps.push({ ...lap, whole: steps.reduce((sum, step) => sum + lap[step], 0) });
  }
  return { laps, scanChars };
}

// vexa from its process start to its first scanned page; `run` goes on with the connected client.
async function vexaCold(run) {
  await waitFor(async () => !(await portAnswers()), `port ${vexaPort} to be free`, 90_000);
  const start = now();
  const vexa = spawn(vexaProgram, [], { env: headlessEnv(home, chromium.env), stdio: ['ignore', 'ignore', 'inherit'] });
  let exited = false;
  vexa.on('exit', () => { exited = true; });
  try {
    let client = null;
    const configPath = path.join(home.home, '.vexa/config.json');
    while (!client) {
      expect(!exited, 'vexa ended during start-up');
      try {
        if (existsSync(configPath)) {
          const { token } = JSON.parse(readFileSync(configPath, 'utf8'));
          client = await connectClient(httpTransport(vexaPort, token), 'bench');
        }
      } catch {
        client = null;
      }
      if (!client) await sleep(5);
    }
    const started = await callJson(client, 'web', { action: 'start', url: orderUrl });
    const ms = now() - start;
    expect(!started.error && started.tools?.length > 0, `vexa start: ${JSON.stringify(started).slice(0, 300)}`);
    const result = run ? await run(client) : null;
    await client.close().catch(() => {});
    return { ms, result };
  } finally {
    vexa.kill('SIGTERM');
    await waitFor(() => exited, 'vexa to end', 15_000).catch(() => vexa.kill('SIGKILL'));
    await waitFor(() => automationChromium(home) === null, 'its browser to end', 15_000).catch(() => {});
  }
}

async function vexaScenario(client) {
  const web = (args) => callJson(client, 'web', args);
  return rounds(async () => {
    const lap = {};
    const nav = await timed(lap, 'navigate', () => web({ action: 'navigate', path: orderUrl }));
    expect(nav.status === 'navigated', `vexa navigate: ${JSON.stringify(nav)}`);
    const scanStart = now();
    const raw = await client.callTool({ name: 'web', arguments: { action: 'scan', element: 'button', purpose: 'check availability' } });
    lap.scan = now() - scanStart;
    const scan = JSON.parse(textOf(raw));
    const button = (scan.suggestions ?? scan.tools ?? []).find((t) => t.label === 'Check availability');
    expect(button, `vexa scan: no "Check availability" in ${textOf(raw).slice(0, 300)}`);
    const clicked = await timed(lap, 'click', () => web({ action: 'action', tool_name: button.tool ?? button.name }));
    expect(clicked.status === 'clicked', `vexa click: ${JSON.stringify(clicked)}`);
    await timed(lap, 'type', () => web({ action: 'type_keys', selector: '#name', value: 'Ada Lovelace' }));
    const read = await timed(lap, 'read', () => web({ action: 'content' }));
    expect(read.text?.includes(scenarioStatus), `vexa read: ${JSON.stringify(read).slice(0, 300)}`);
    const shot = await timed(lap, 'screenshot', () => client.callTool({ name: 'web', arguments: { action: 'screenshot' } }));
    expect(hasImage(shot), 'vexa screenshot without a PNG');
    const check = await web({ action: 'evaluate', code: "document.getElementById('name').value" });
    expect(check.result === 'Ada Lovelace', `vexa type: ${JSON.stringify(check)}`);
    return { lap, chars: textOf(raw).length };
  });
}

async function peerCold(server, run) {
  const start = now();
  const peer = await connectPeer(server, 'bench');
  try {
    await peer.call(server.navigate(orderUrl));
    const snapshot = textOf(await peer.call(server.snapshot));
    const ms = now() - start;
    expect(snapshot.match(server.ref('button', 'Check availability')), `${server.name}: no button in the snapshot`);
    return { ms, result: run ? await run(peer) : null };
  } finally {
    await peer.close();
  }
}

async function peerScenario(server, { call }) {
  return rounds(async () => {
    const lap = {};
    const snapshot = await peerScenarioSteps(server, call, orderUrl, lap, timed);
    return { lap, chars: snapshot.length };
  });
}

// Cold starts after a warm-up on the same profile; the last one runs the scenario.
async function measure(name, cold, scenario) {
  const colds = [];
  let figures = null;
  for (let i = 0; i <= coldStarts; i++) {
    const last = i === coldStarts;
    const { ms, result } = await cold(last ? scenario : null);
    if (i > 0) colds.push(ms);
    if (last) figures = result;
  }
  return { name, colds, ...figures };
}

const results = [];
try {
  results.push(await measure('vexa', vexaCold, vexaScenario));
  const profile = () => mkdtempSync(path.join(tmpdir(), 'peer-profile-'));
  for (const server of browserPeers(chromium.executable, profile())) {
    if (!isInstalled(server)) {
      console.log(`${server.name}: not installed (scripts/install-deps puts it in VEXA_NPM_CACHE)`);
      continue;
    }
    results.push(await measure(server.name, (run) => peerCold(server, run), (peer) => peerScenario(server, peer)));
  }
} finally {
  await site.close();
  home.remove();
}

const p50 = (list) => quantile(list, 0.5);
const columns = [...steps, 'whole', 'cold start'];
const cell = (list) => `${p50(list).toFixed(1)} / ${quantile(list, 0.95).toFixed(1)}`.padStart(17);
console.log(`browser scenario, ${repetitions} rounds after one warm-up, ${coldStarts} cold starts on a warm profile; `
  + 'p50 / p95 in ms');
console.log(['server'.padEnd(22), ...columns.map((c) => c.padStart(17)), 'scan chars'.padStart(12)].join(''));
for (const r of results) {
  const cells = [...steps, 'whole'].map((s) => cell(r.laps.map((lap) => lap[s])));
  console.log([r.name.padEnd(22), ...cells, cell(r.colds), String(r.scanChars).padStart(12)].join(''));
}
const [vexa, ...peers] = results;
for (const peer of peers) {
  const ratios = [...steps, 'whole'].map((s) => {
    const ratio = p50(vexa.laps.map((lap) => lap[s])) / p50(peer.laps.map((lap) => lap[s]));
    return `${s} ${ratio.toFixed(2)}`;
  });
  ratios.push(`cold start ${(p50(vexa.colds) / p50(peer.colds)).toFixed(2)}`);
  ratios.push(`scan chars ${(vexa.scanChars / peer.scanChars).toFixed(2)}`);
  console.log(`ratio vexa / ${peer.name}, p50: ${ratios.join(', ')}`);
}
