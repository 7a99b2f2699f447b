// The resident memory of the real vexa holding a code index: the index file
// put in a private HOME beside the tiny test model, vexa started, then 100
// searches over MCP. Prints one JSON line: the resident kB once vexa
// listens and after the searches (and how much of that is pages of files,
// and of the index file), and how many searches answered hits.
//   node vexa_memory.mjs <vexa> <model folder> <index file>
import { copyFileSync, cpSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { callJson, connectClient, httpTransport, privateHome, sleep, startVexa, statusKb, vexaPort, waitFor }
  from '../../tests/support/mcp_client.mjs';

const [vexaProgram, modelFolder, indexFile] = process.argv.slice(2);
const residentKb = (pid) => statusKb(pid, 'VmRSS');
// What of the index file's mappings is resident.
const mappedKb = (pid, file) => {
  let total = 0;
  let inFile = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inFile = line.endsWith(file);
    else if (inFile && line.startsWith('Rss:')) total += Number(/(\d+)/.exec(line)[1]);
  }
  return total;
};

const home = privateHome('vexa-memory-bench-');
let vexa = null;
let client = null;
try {
  const support = path.join(home.home, '.local/share/Vexa');
  mkdirSync(path.join(support, 'models'), { recursive: true, mode: 0o700 });
  cpSync(modelFolder, path.join(support, 'models/embedding_gemma'), { recursive: true });
  const placed = path.join(support, 'code_index.bin');
  copyFileSync(indexFile, placed);
  vexa = await startVexa(vexaProgram, home);
  const pid = vexa.vexa.pid;
  await sleep(2000);
  const listening = residentKb(pid);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-memory-bench');
  const search = (query) => callJson(client, 'code', { action: 'search', query, top_k: 10 });
  // The embedder is ready some moments after start; until then a search
  // answers an error and loads nothing.
  await waitFor(async () => (await search('query 0')).results?.length > 0, 'a search to answer', 120_000);
  let answered = 1;
  for (let i = 1; i < 100; i++) answered += (await search(`query ${i}`)).results?.length > 0 ? 1 : 0;
  console.log(JSON.stringify({ listening_kb: listening, after_kb: residentKb(pid), file_kb: statusKb(pid, 'RssFile'),
    index_kb: mappedKb(pid, placed), answered }));
} catch (error) {
  console.log(JSON.stringify({ skipped: String(error?.message ?? error) }));
} finally {
  await client?.close().catch(() => {});
  await vexa?.stop();
  home.remove();
}
