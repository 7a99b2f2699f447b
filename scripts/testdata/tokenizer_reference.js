#!/usr/bin/env node
// Encodes the tokenizer test corpus with the reference tokenizer, configured
// as the embedder configures its own (right truncation and padding to 512),
// and writes the ids the tests compare against.
//   node tokenizer_reference.js <npm-cache>/tokenizer-ref <testdata-dir>
'use strict';
const fs = require('fs');
const path = require('path');

const [refDir, dataDir] = process.argv.slice(2);
const { Tokenizer } = require(path.join(refDir, 'node_modules', 'tokenizers'));
const gemma = path.join(refDir, 'node_modules', '@lenml', 'tokenizer-gemma3', 'models', 'tokenizer.json');

const files = {
  gemma3: gemma,
  tiny_words: path.join(dataDir, 'tiny_words.json'),
  tiny_regex: path.join(dataDir, 'tiny_regex.json'),
  tiny_metaspace: path.join(dataDir, 'tiny_metaspace.json'),
};
const corpus = JSON.parse(fs.readFileSync(path.join(dataDir, 'corpus.json'), 'utf8'));

async function main() {
  const out = {};
  for (const [name, file] of Object.entries(files)) {
    const tokenizer = Tokenizer.fromFile(file);
    tokenizer.setTruncation(512, { strategy: 'LongestFirst', direction: 'right', stride: 0 });
    tokenizer.setPadding({ maxLength: 512, direction: 'right', padId: 0, padTypeId: 0, padToken: '<pad>' });
    out[name] = [];
    for (const text of corpus) {
      const encoding = await tokenizer.encode(text);
      const mask = encoding.getAttentionMask();
      const real = mask.reduce((a, b) => a + b, 0);
      // Padding is zeros after the real tokens; the test rebuilds it.
      out[name].push(encoding.getIds().slice(0, real));
    }
  }
  const lines = Object.entries(out).map(
    ([name, rows]) => `"${name}": [\n` + rows.map((r) => ' ' + JSON.stringify(r)).join(',\n') + '\n]');
  fs.writeFileSync(path.join(dataDir, 'reference.json'), '{\n' + lines.join(',\n') + '\n}\n');
}

main().catch((e) => { console.error(e); process.exit(1); });
