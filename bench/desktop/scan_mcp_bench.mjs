// The real vexa's scans over MCP beside walks of the same tree with libatspi
// alone, in the same run on a private desktop: a GTK form from Debian (yad)
// and Chromium showing a generated page of about 1,500 accessibility nodes.
// Per target: "session start" and "session info" as the client sees them
// (round trip included), and the independent walk (atspi_walk), each as
// median, 90th percentile and slowest of the rounds.
//   node scan_mcp_bench.mjs <vexa> <vexa-desktop-host> <atspi_walk> [rounds]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, sleep, startVexa, vexaPort, waitFor }
  from '../../tests/support/mcp_client.mjs';
import { startDesktop } from '../../tests/support/desktop_host.mjs';
import { desktopAppEnv, formArgv, missingEntries, startWalker } from '../../tests/support/gtk_form.mjs';

const [vexaProgram, hostProgram, walkProgram, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 20);

// Items of about five nodes each: with the browser's own controls about 1,500.
function generatedPage() {
  let html = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bench Page</title></head><body>' +
    '<nav aria-label="Sections"><a href="#a">Alpha</a> <a href="#b">Beta</a></nav><main><ul>';
  for (let i = 0; i < 290; ++i)
    html += `<li><a href="#item${i}">Item ${i}</a> <button type="button">Open ${i}</button></li>`;
  return `${html}</ul></main></body></html>`;
}

const figures = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, slowest ${sorted.at(-1).toFixed(1)} ms`;
};

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-scan-mcp-bench-');
const env = desktopAppEnv(home.env, desktop);
const children = [];
const spawnApp = (argv) => {
  const child = spawn(argv[0], argv.slice(1), { env, stdio: 'ignore' });
  children.push(child);
  return child;
};
let vexa = null;

try {
  // Chromium is named by a desktop entry of the private HOME, so vexa reads
  // it as any application rather than handing it to its browser session.
  const applications = path.join(home.home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'bench-page.desktop'),
    '[Desktop Entry]\nType=Application\nName=Bench Page\nExec=chromium %U\n');
  const profile = mkdtempSync(path.join(home.home, 'chromium-'));
  const page = path.join(home.home, 'bench.html');
  writeFileSync(page, generatedPage());

  const form = spawnApp(formArgv);
  const browser = spawnApp(['chromium', `--user-data-dir=${profile}`, '--force-renderer-accessibility',
    '--no-first-run', '--test-type', '--no-default-browser-check', '--disable-gpu', '--disable-extensions',
    '--disable-sync', '--password-store=basic', '--ozone-platform=x11', '--window-size=1200,900',
    ...(process.getuid() === 0 ? ['--no-sandbox'] : []), `file://${page}`]);

  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-scan-mcp-bench');
  const timed = async (tool, args) => {
    const begun = performance.now();
    const answer = await callJson(client, tool, args);
    return { answer, ms: performance.now() - begun };
  };

  const targets = [
    { name: 'GTK form (yad)', app: 'yad', pid: form.pid, ready: (r) => missingEntries(r).length === 0 },
    { name: 'Chromium page', app: 'Bench Page', pid: browser.pid,
      ready: (r) => (r.interactive_elements ?? []).some((e) => /open_289/.test(e.tool)) },
  ];
  for (const target of targets) {
    const walker = startWalker(walkProgram, target.pid, env);
    children.push(walker.child);
    let report;
    await waitFor(async () => {
      report = (await timed('session', { action: 'start', apps: [target.app] })).answer;
      return !report.error && target.ready(report);
    }, `a scan of ${target.name}`, 90_000).catch(() => { throw new Error(JSON.stringify(report).slice(0, 2000)); });
    const walks = [], starts = [], infos = [];
    let walked;
    for (let round = 0; round < rounds; ++round) {
      walked = await walker.walk();
      walks.push(walked.ms);
      const start = await timed('session', { action: 'start', apps: [target.app] });
      starts.push(start.ms);
      const info = await timed('session', { action: 'info' });
      infos.push(info.ms);
      report = info.answer;
    }
    console.log(`${target.name}: ${walked.nodes} nodes, ${walked.entries} entries in the walk; ` +
      `vexa lists ${report.element_count} elements`);
    console.log(`  independent libatspi walk: ${figures(walks)}`);
    console.log(`  vexa session start:        ${figures(starts)}`);
    console.log(`  vexa session info:         ${figures(infos)}`);
    console.log(`  session info over the walk: ${(infos.sort((a, b) => a - b)[infos.length >> 1] /
      walks.sort((a, b) => a - b)[walks.length >> 1]).toFixed(1)}x at the median`);
    walker.child.kill();
  }
} finally {
  for (const child of children) child.kill();
  await vexa?.stop();
  host.stdin.end();
  await sleep(500);
  home.remove();
}
