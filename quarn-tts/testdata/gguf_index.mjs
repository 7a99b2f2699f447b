// What an independent GGUF parser reads of a local model file, as JSON:
// each metadata key with its kind, each tensor with its type name, extents
// (innermost first) and absolute data offset.
//
//   VEXA_NPM_CACHE=... node gguf_index.mjs FILE
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.VEXA_NPM_CACHE, 'gguf-ref', 'package.json'));
const { gguf, GGUFValueType, GGMLQuantizationType } = require('@huggingface/gguf');

const [file] = process.argv.slice(2);
const { typedMetadata, tensorInfos, tensorDataOffset } = await gguf(path.resolve(file), {
  typedMetadata: true,
  allowLocalFile: true,
});
// The parser lists the header's fields among the keys.
const headerFields = new Set(['version', 'tensor_count', 'kv_count']);
const metadata = {};
for (const [key, entry] of Object.entries(typedMetadata)) {
  if (!headerFields.has(key)) metadata[key] = GGUFValueType[entry.type];
}
const tensors = tensorInfos.map((t) => ({
  name: t.name,
  type: GGMLQuantizationType[t.dtype],
  dims: t.shape.map(Number),
  offset: Number(tensorDataOffset + t.offset),
}));
process.stdout.write(JSON.stringify({ metadata, tensors }));
