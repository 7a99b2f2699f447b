// Reads a tools/list result on stdin and checks it the way an MCP client
// does: the SDK's own result schema, then every input schema compiled by a
// JSON Schema validator. Prints the parsed result, or fails with the reason.
'use strict';
const path = require('path');
const { createRequire } = require('module');

const cache = process.argv[2];
const load = createRequire(path.join(cache, 'mcp-client', 'package.json'));
const { ListToolsResultSchema } = load('@modelcontextprotocol/sdk/types.js');
const Ajv = load('ajv');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  const parsed = ListToolsResultSchema.parse(JSON.parse(input));
  const ajv = new Ajv({ strict: true });
  for (const tool of parsed.tools) {
    try {
      ajv.compile(tool.inputSchema);
    } catch (e) {
      console.error(`${tool.name}: ${e.message}`);
      process.exit(1);
    }
  }
  process.stdout.write(JSON.stringify(parsed));
});
