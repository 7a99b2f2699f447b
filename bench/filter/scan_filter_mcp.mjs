// One "web scan" of a page through the real vexa over MCP, for the scan
// filter benchmark: vexa in a private HOME with the given embedding model,
// the page opened by a web start, then `rounds` scans after one warm-up.
// The embedding calls are read apart from vexa's log; the start-up's own
// embedding work is over before the first scan. Prints one JSON line:
//   {"ms", "query_embed_ms", "label_embed_ms", "filter_ms", "chars"} or {"error"}
//   node scan_filter_mcp.mjs <vexa> <model folder> <url> <rounds>
import { cpSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { connectClient, httpTransport, logFromNow, privateHome, startVexa, vexaPort, waitFor }
  from '../../tests/support/mcp_client.mjs';
import { closedNetworkChromium } from '../../tests/support/web_fixture.mjs';

const [vexaProgram, modelFolder, url, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 10);
const home = privateHome('vexa-scan-filter-bench-');
let vexa = null;
let client = null;
const sum = (text, pattern) => [...text.matchAll(pattern)].reduce((total, m) => total + Number(m[1]), 0);

try {
  const models = path.join(home.home, '.local/share/Vexa/models');
  mkdirSync(models, { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(models, 'embedding_gemma'), { recursive: true });
  const log = logFromNow();
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-scan-filter-bench');
  await waitFor(() => log().includes('[embedding] Model loaded'), 'the embedding model', 600_000);
  // The start-up's own embedding work holds the engine's queue; a scan timed
  // meanwhile would measure the wait.
  await waitFor(() => /\[intent-embed\] Backfilled/.test(log()) && /\[intent-router\] Cached \d+ strategy/.test(log()),
    'the start-up embeddings', 900_000);
  const call = async (args) => {
    const result = await client.callTool({ name: 'web', arguments: args }, undefined, { timeout: 300_000 });
    const text = result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
    if (result.isError) throw new Error(text.slice(0, 300));
    return text;
  };
  await call({ action: 'start', url });
  const scan = { action: 'scan', element: 'button', purpose: 'place order' };
  await call(scan);
  const out = { ms: [], query_embed_ms: [], label_embed_ms: [], filter_ms: [], chars: 0 };
  for (let i = 0; i < rounds; ++i) {
    const since = logFromNow();
    const t0 = performance.now();
    out.chars = (await call(scan)).length;
    out.ms.push(performance.now() - t0);
    const lines = since();
    out.query_embed_ms.push(sum(lines, /\[filter-trace\] query embed ms=(\d+)/g));
    out.label_embed_ms.push(sum(lines, /cacheToolEmbeddings done .* totalMs=(\d+)/g));
    out.filter_ms.push(sum(lines, /\[filter-trace\] filterScanResponseCore total ms=(\d+)/g));
  }
  console.log(JSON.stringify(out));
} catch (error) {
  console.log(JSON.stringify({ error: String(error.message ?? error) }));
} finally {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
}
