// The browser peers' scenario through the reference SDK client: vexa's web
// tool beside chrome-devtools-mcp and Playwright MCP, each on the system
// Chromium, headless, with a fresh profile, in the same run, on a loopback
// order form. Steps: navigate, scan (the peers' snapshot), click "Check
// availability", type "Ada Lovelace" into "Full name", read the page text,
// screenshot (PNG). One warm-up and 20 repetitions; p50 and p95 per step and
// for the whole. Each repetition checks that the click changed the status
// line and that the field holds the text. A step vexa's build does not have
// yet is reported as such and left out of its whole.
//   node scenario_bench.mjs <vexa> [repetitions]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, startVexa, vexaPort } from '../../tests/support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../../tests/support/web_fixture.mjs';
import { browserPeers, connectPeer, hasImage, peerScenarioSteps, scenarioPage, textOf } from '../browser/browser_peers.mjs';

const [vexaProgram, repetitionsText = '20'] = process.argv.slice(2);
const repetitions = Number(repetitionsText);
const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fresh = (prefix) => mkdtempSync(path.join(tmpdir(), prefix));
const steps = ['navigate', 'scan', 'click', 'type', 'read', 'screenshot'];

const site = await fixtureSite({ '/order.html': scenarioPage() });
const orderUrl = site.url('/order.html');
const home = privateHome('vexa-scenario-bench-');
const chromium = closedNetworkChromium(home);

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

// One server's scenario: `run` answers the step's times in ms, or throws.
async function measure(name, scenario) {
  const times = Object.fromEntries([...steps, 'whole'].map((s) => [s, []]));
  const missing = new Set();
  const laps = [];
  for (let i = 0; i <= repetitions; i++) {
    const lap = await scenario(missing);
    if (i === 0) continue;  // the warm-up
    laps.push(lap);
    let whole = 0;
    for (const step of steps) {
      if (lap[step] === undefined) continue;
      times[step].push(lap[step]);
      whole += lap[step];
    }
    times.whole.push(whole);
  }
  const summary = {};
  for (const [step, list] of Object.entries(times))
    summary[step] = list.length ? { p50: quantile(list, 0.5), p95: quantile(list, 0.95) } : null;
  return { name, summary, missing: [...missing], laps };
}

async function timed(lap, step, body) {
  const start = process.hrtime.bigint();
  const value = await body();
  lap[step] = Number(process.hrtime.bigint() - start) / 1e6;
  return value;
}

async function vexaScenario() {
  const vexa = await startVexa(vexaProgram, home, chromium.env);
  try {
    const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'bench');
    const web = (args) => callJson(client, 'web', args);
    // A step that fails here stands on a part of the page agent this build
    // lacks (its answer says "not built yet", or, for the screenshot, the
    // fallback's own error): it is reported and left out of the whole.
    const notBuilt = (r) => typeof r.error === 'string';
    const started = await web({ action: 'start', url: orderUrl });
    expect(!started.error, `vexa start: ${JSON.stringify(started)}`);
    return await measure('vexa', async (missing) => {
      const lap = {};
      const step = async (name, body) => {
        const result = await timed(lap, name, body);
        if (notBuilt(result)) {
          delete lap[name];
          missing.add(`${name} (${result.error.slice(0, 80)})`);
        }
        return result;
      };
      const nav = await timed(lap, 'navigate', () => web({ action: 'navigate', path: orderUrl }));
      expect(nav.status === 'navigated', `vexa navigate: ${JSON.stringify(nav)}`);
      const scan = await step('scan', () => web({ action: 'scan', element: 'button', purpose: 'check availability' }));
      // As the peers act on their snapshot's references, vexa acts on the
      // tools its scan named.
      const toolFor = (label) => {
        const found = (scan.suggestions ?? scan.tools ?? []).find((t) => t.label === label);
        return found?.tool ?? found?.name;
      };
      const button = toolFor('Check availability'), field = toolFor('Full name');
      const clicked = await step('click', () => (button
        ? web({ action: 'action', tool_name: button })
        : web({ action: 'click_by_text', text: 'Check availability' })));
      const typed = await step('type', () => (field
        ? web({ action: 'action', tool_name: field, value: 'Ada Lovelace' })
        : web({ action: 'type_keys', selector: '#name', value: 'Ada Lovelace' })));
      await step('read', () => web({ action: 'content' }));
      await step('screenshot', async () => {
        const raw = await client.callTool({ name: 'web', arguments: { action: 'screenshot' } });
        if (raw.isError) return { error: textOf(raw) };
        expect(hasImage(raw), 'vexa screenshot without a PNG');
        return {};
      });
      const check = await web({ action: 'evaluate', code: "document.getElementById('status').textContent + '|' + document.getElementById('name').value" });
      if (!notBuilt(check) && !notBuilt(clicked) && !notBuilt(typed))
        expect(check.result === 'Available: 3 in stock, ready to ship tomorrow|Ada Lovelace', `vexa check: ${JSON.stringify(check)}`);
      return lap;
    });
  } finally {
    await vexa.stop();
  }
}

async function peerScenario(server) {
  const peer = await connectPeer(server, 'bench');
  const { call } = peer;
  try {
    return await measure(server.name, async () => {
      const lap = {};
      await peerScenarioSteps(server, call, orderUrl, lap, timed);
      return lap;
    });
  } finally {
    await peer.close();
  }
}

// Each server on a profile of its own.
const peerServer = (k) => browserPeers(chromium.executable, fresh('peer-profile-'))[k];
const settleless = (server) => ({ ...server, name: 'Playwright MCP --timeout-settle 0', args: [...server.args, '--timeout-settle', '0'] });

const results = [];
try {
  results.push(await vexaScenario());
  results.push(await peerScenario(peerServer(0)));
  results.push(await peerScenario({ ...peerServer(1), name: 'Playwright MCP' }));
  results.push(await peerScenario(settleless(peerServer(1))));
} finally {
  await site.close();
  home.remove();
}

console.log(`web scenario, ${repetitions} repetitions after one warm-up; p50 / p95 in ms`);
console.log(['server'.padEnd(36), ...[...steps, 'whole'].map((s) => s.padStart(19))].join(''));
for (const { name, summary, missing } of results) {
  const cells = [...steps, 'whole'].map((s) => (summary[s] ? `${summary[s].p50.toFixed(1)} / ${summary[s].p95.toFixed(1)}` : 'not built').padStart(19));
  console.log([name.padEnd(36), ...cells].join(''));
  if (missing.length) console.log(`  ${name}, left out of its whole: ${missing.join('; ')}`);
}
// The ratio over the steps vexa ran, each server's whole taken over those alone.
const shared = steps.filter((step) => results[0].summary[step]);
const wholeOver = ({ laps }) => quantile(laps.map((lap) => shared.reduce((sum, step) => sum + lap[step], 0)), 0.5);
const partial = shared.length < steps.length ? ` (over ${shared.join(', ')})` : '';
for (const peer of results.slice(1))
  console.log(`ratio vexa / ${peer.name}, p50 of the whole${partial}: ${(wholeOver(results[0]) / wholeOver(peer)).toFixed(2)}`);
