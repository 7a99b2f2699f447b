// The npm GGUF parser reading a local model file's header, metadata and
// tensor index, timed in-process after one warm-up read, as JSON:
//   {"ms": per read, "rss_mb": resident growth over the reads}
//
//   VEXA_NPM_CACHE=... node gguf_peer.mjs FILE REPEAT
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const require = createRequire(path.join(process.env.VEXA_NPM_CACHE, 'gguf-ref', 'package.json'));
const { gguf } = require('@huggingface/gguf');

const [file, repeatText] = process.argv.slice(2);
const repeat = Number(repeatText);
const read = () => gguf(path.resolve(file), { allowLocalFile: true });

const before = process.memoryUsage().rss;
let kept = await read();
const started = performance.now();
for (let i = 0; i < repeat; ++i) kept = await read();
const ms = (performance.now() - started) / repeat;
const rssMb = (process.memoryUsage().rss - before) / 1e6;
process.stdout.write(JSON.stringify({ ms, rss_mb: rssMb, tensors: kept.tensorInfos.length }));
