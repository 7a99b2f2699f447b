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
import { callJson, connectClient, httpTransport, loadSdk, privateHome, startVexa, vexaPort } from '../../tests/support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../../tests/support/web_fixture.mjs';

const [vexaProgram, repetitionsText = '20'] = process.argv.slice(2);
const repetitions = Number(repetitionsText);
const { StdioClientTransport } = await loadSdk('client/stdio.js');
const { Client } = await loadSdk('client/index.js');
const peers = path.join(process.env.VEXA_NPM_CACHE, 'browser-peers/node_modules');
const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fresh = (prefix) => mkdtempSync(path.join(tmpdir(), prefix));
const steps = ['navigate', 'scan', 'click', 'type', 'read', 'screenshot'];

const links = Array.from({ length: 200 }, (_, i) => `<li><a href="/echo?q=item${i}">Item ${i}</a></li>`).join('');
const rows = Array.from({ length: 100 }, (_, i) => `<tr><td>${i + 1}</td><td>Order ${i + 1}</td><td>${(i * 7) % 50} EUR</td></tr>`).join('');
const orderPage = `<!doctype html><html><head><title>Order form</title></head><body>
<h1>Order</h1>
<form onsubmit="event.preventDefault(); document.getElementById('status').textContent = 'Order sent';">
  <label for="name">Full name</label> <input id="name" name="name">
  <label for="email">Email</label> <input id="email" name="email" type="email">
  <label for="size">Size</label> <select id="size"><option>Small</option><option>Large</option></select>
  <label><input id="gift" type="checkbox"> Gift wrap</label>
  <label for="notes">Notes</label> <textarea id="notes"></textarea>
  <button type="button" onclick="document.getElementById('status').textContent = 'Available: 3 in stock'">Check availability</button>
  <button type="submit">Submit order</button>
</form>
<p id="status">Not checked yet</p>
<ul>${links}</ul>
<table><thead><tr><th>#</th><th>Order</th><th>Total</th></tr></thead><tbody>${rows}</tbody></table>
</body></html>`;
const site = await fixtureSite({
  '/order.html': orderPage,
  '/echo': (request, response) => {
    const q = new URL(request.url, 'http://127.0.0.1').searchParams.get('q') ?? '';
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(`<title>Echo</title><p id="echo"></p><script>document.getElementById('echo').textContent = ${JSON.stringify(q)}</script>`);
  },
});
const orderUrl = site.url('/order.html');
const home = privateHome('vexa-scenario-bench-');
const chromium = closedNetworkChromium(home);
const root = process.getuid() === 0;

const textOf = (result) => (result.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');
const hasImage = (result) => (result.content ?? []).some((c) => c.type === 'image' && c.mimeType === 'image/png');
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
      const toolFor = (label) => (scan.tools ?? []).find((t) => t.label === label)?.name;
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
        expect(check.result === 'Available: 3 in stock|Ada Lovelace', `vexa check: ${JSON.stringify(check)}`);
      return lap;
    });
  } finally {
    await vexa.stop();
  }
}

async function peerScenario(name, command, args, env, tools) {
  const transport = new StdioClientTransport({ command: process.execPath, args: [command, ...args], env: { ...process.env, ...env }, stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  // A peer that routes by page answers each page tool only with its page's id.
  let page = {};
  const call = async (tool, args) => {
    const result = await client.callTool({ name: tool, arguments: { ...page, ...args } });
    expect(!result.isError, `${name} ${tool}: ${textOf(result).slice(0, 300)}`);
    return result;
  };
  try {
    if (tools.pages) {
      const listed = textOf(await call(tools.pages, {}));
      const id = listed.match(/^\s*(?:Page\s*)?(\d+)\s*[:.]/m);
      expect(id, `${name}: no page id in ${listed.slice(0, 200)}`);
      page = { pageId: Number(id[1]) };
    }
    return await measure(name, async () => {
      const lap = {};
      await timed(lap, 'navigate', () => call(tools.navigate[0], tools.navigate[1](orderUrl)));
      const snapshot = textOf(await timed(lap, 'scan', () => call(tools.snapshot, {})));
      const button = snapshot.match(tools.ref('button', 'Check availability'));
      const field = snapshot.match(tools.ref('textbox', 'Full name'));
      expect(button && field, `${name}: no button or field in the snapshot`);
      await timed(lap, 'click', () => call(tools.click, tools.clickArgs(button[1])));
      await timed(lap, 'type', () => call(tools.type, tools.typeArgs(field[1], 'Ada Lovelace')));
      const text = textOf(await timed(lap, 'read', () => call(tools.evaluate, { function: '() => document.body.innerText' })));
      expect(text.includes('Available: 3 in stock'), `${name}: the click did not change the status line`);
      const shot = await timed(lap, 'screenshot', () => call(tools.screenshot[0], tools.screenshot[1]));
      expect(hasImage(shot), `${name}: screenshot without a PNG`);
      const value = textOf(await call(tools.evaluate, { function: "() => document.getElementById('name').value" }));
      expect(value.includes('Ada Lovelace'), `${name}: the field does not hold the text`);
      return lap;
    });
  } finally {
    await client.close();
  }
}

const devtools = () => peerScenario('chrome-devtools-mcp',
  path.join(peers, 'chrome-devtools-mcp/out/Default/gen/src/bin/chrome-devtools-mcp.js'),
  ['--headless', '--executablePath', chromium.executable, '--userDataDir', fresh('cdm-profile-'),
    '--no-usage-statistics', '--no-performance-crux', ...(root ? ['--chromeArg=--no-sandbox'] : [])],
  { CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: '1', CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS: '1' },
  {
    pages: 'list_pages',
    navigate: ['navigate_page', (url) => ({ type: 'url', url })],
    snapshot: 'take_snapshot',
    ref: (role, label) => new RegExp(`uid=(\\S+) ${role} "${label}"`),
    click: 'click',
    clickArgs: (uid) => ({ uid }),
    type: 'fill',
    typeArgs: (uid, value) => ({ uid, value }),
    evaluate: 'evaluate_script',
    screenshot: ['take_screenshot', { format: 'png' }],
  });

const playwright = (extra) => peerScenario(`Playwright MCP${extra.length ? ' ' + extra.join(' ') : ''}`,
  path.join(peers, '@playwright/mcp/cli.js'),
  ['--headless', '--executable-path', chromium.executable, '--no-sandbox', '--user-data-dir', fresh('pw-profile-'),
    '--output-dir', fresh('pw-output-'), ...extra],
  { PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
  {
    navigate: ['browser_navigate', (url) => ({ url })],
    snapshot: 'browser_snapshot',
    ref: (role, label) => new RegExp(`${role} "${label}"[^\\n]*\\[ref=([^\\]]+)\\]`),
    click: 'browser_click',
    clickArgs: (ref) => ({ element: 'Check availability button', target: ref }),
    type: 'browser_type',
    typeArgs: (ref, text) => ({ element: 'Full name field', target: ref, text }),
    evaluate: 'browser_evaluate',
    screenshot: ['browser_take_screenshot', { type: 'png' }],
  });

const results = [];
try {
  results.push(await vexaScenario());
  results.push(await devtools());
  results.push(await playwright([]));
  results.push(await playwright(['--timeout-settle', '0']));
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
