// A stdio MCP server that misbehaves on request, for the extension client's
// tests. argv[2] names the scenario; tools/call answers by tool name.
import { closeSync } from 'node:fs';
import readline from 'node:readline';

const scenario = process.argv[2] ?? 'lines';
const framed = scenario === 'framed';

const tools = [
  { name: 'echo', description: 'Echoes. Back.', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } },
  { name: 'nodesc' },
  { name: 'blank', description: '' },
  { name: 'schemaless', description: 'No schema', inputSchema: null },
  { name: 'late', description: 'Answers after args.ms' },
  { name: 'fail', description: 'Fails' },
  { name: 'failnomsg', description: 'Fails without message' },
  { name: 'badresult', description: 'Answers a text result' },
  { name: 'iserror', description: 'Answers isError' },
  { name: 'numericid', description: 'Answers under a numeric id' },
  { name: 'exit', description: 'Exits mid-call' },
  { name: 'env', description: 'Reads a variable' },
  { name: 'cwd', description: 'Reads the working folder' },
  { name: 'exitsoon', description: 'Answers, then exits' },
  { name: 'closein', description: 'Answers, then closes its input, or with args.deaf stops reading it (and exits after args.exitAfterMs)' },
];
if (process.env.EXTRA_TOOL) tools.push({ name: process.env.EXTRA_TOOL, description: 'Extra tool' });

function frame(message) {
  const body = Buffer.from(JSON.stringify(message));
  return [Buffer.from(`content-LENGTH:  ${body.length} \r\nX-Note: y\r\n\r\n`), body];
}

// Framed answers arrive in pieces; line answers follow a non-JSON line and
// a notification in the same write.
function send(message) {
  if (framed) {
    const [header, body] = frame(message);
    process.stdout.write(header);
    setTimeout(() => process.stdout.write(body.subarray(0, 3)), 20);
    setTimeout(() => process.stdout.write(Buffer.concat([body.subarray(3), ...frame({ jsonrpc: '2.0', method: 'notifications/x', params: {} })])), 40);
  } else {
    process.stdout.write('not json\r\n\r\n' + JSON.stringify({ jsonrpc: '2.0', method: 'notifications/x' }) + '\n' +
                         JSON.stringify(message) + '\r\n');
  }
}

const answer = (id, body) => send({ jsonrpc: '2.0', id, ...body });

if (scenario === 'lines') process.stdout.write('server starting\n');
process.stderr.write('  ready on stdio \n');

function call(id, name, args) {
  const text = (t) => answer(id, { result: { content: [{ type: 'text', text: t }] } });
  switch (name) {
    case 'echo': return text(args.text);
    case 'late': return setTimeout(() => text('late'), args.ms);
    case 'fail': return answer(id, { error: { code: -32000, message: 'broken' } });
    case 'failnomsg': return answer(id, { error: { code: -32000 } });
    case 'badresult': return answer(id, { result: 'text' });
    case 'iserror': return answer(id, { result: { content: [{ type: 'text', text: 'no' }], isError: true, extra: 1 } });
    case 'numericid': return answer(1, { result: {} });
    case 'exit': return process.exit(3);
    case 'env': return text(process.env[args.name] ?? '');
    case 'cwd': return text(process.cwd());
    case 'exitsoon': text('bye'); return setTimeout(() => process.exit(0), 100);
    case 'closein': return closeInput(id, args);
    default: return text('unknown ' + name);
  }
}

// Node never closes descriptor 0 itself, so the pipe is closed by hand once
// its stream has let go of it.
function closeInput(id, args) {
  answer(id, { result: { content: [{ type: 'text', text: 'closed' }] } });
  setInterval(() => {}, 60_000);
  if (args.exitAfterMs) setTimeout(() => process.exit(0), args.exitAfterMs);
  if (args.deaf) {
    input.pause();
    return process.stdin.pause();
  }
  process.stdin.once('close', () => closeSync(0));
  setTimeout(() => process.stdin.destroy(), 50);
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  const message = JSON.parse(line);
  if (message.id === undefined) return;
  if (message.method === 'initialize') {
    if (scenario === 'init-silent') return;
    if (scenario === 'init-error') return answer(message.id, { error: { code: 1, message: 'no' } });
    if (scenario === 'init-error-text') return answer(message.id, { error: 'ignored', result: {} });
    return answer(message.id, { result: { protocolVersion: '2024-11-05', capabilities: {}, serverInfo: { name: 's', version: '1' } } });
  }
  if (message.method === 'tools/list') {
    if (scenario === 'list-silent') return;
    if (scenario === 'list-error') return answer(message.id, { error: { code: 2, message: 'nope' } });
    if (scenario === 'list-invalid') return answer(message.id, { result: { tools: [tools[0], 7] } });
    if (scenario === 'init-error-text') return answer(message.id, { result: { tools: [] } });
    return answer(message.id, { result: { tools } });
  }
  if (message.method === 'tools/call') return call(message.id, message.params.name, message.params.arguments ?? {});
});
