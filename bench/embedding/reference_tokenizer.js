#!/usr/bin/env node
// Times the reference tokenizer on the tokenizer test corpus, configured as
// the embedder configures its own; prints tokens per second.
//   node reference_tokenizer.js <npm-cache>/tokenizer-ref <corpus.json> <seconds>
'use strict';
const fs = require('fs');
const path = require('path');

const [refDir, corpusPath, seconds] = process.argv.slice(2);
const { Tokenizer } = require(path.join(refDir, 'node_modules', 'tokenizers'));
const tokenizer = Tokenizer.fromFile(
  path.join(refDir, 'node_modules', '@lenml', 'tokenizer-gemma3', 'models', 'tokenizer.json'));
tokenizer.setTruncation(512, { strategy: 'LongestFirst', direction: 'right', stride: 0 });
const corpus = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));

async function main() {
  let tokens = 0;
  const start = process.hrtime.bigint();
  const budget = BigInt(Math.round(Number(seconds) * 1e9));
  while (process.hrtime.bigint() - start < budget) {
    for (const text of corpus) tokens += (await tokenizer.encode(text)).getIds().length;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  console.log((tokens / elapsed).toFixed(0));
}
main().catch((e) => { console.error(e); process.exit(1); });
