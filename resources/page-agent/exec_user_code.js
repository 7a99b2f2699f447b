// Runs an agent's code against one element of the last scan, bound to `el`,
// in the page agent's world. The code may be an expression or statements
// ending in a return: it counts as statements when a ";" stands outside its
// string literals, and a syntax error tries the other reading once.
function execUserCode(id, code) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return { error: 'element ' + id + ' not registered; rescan' };
  const text = String(code);
  const withoutLiterals = text.replace(/"(?:\\[\s\S]|[^"\\])*"|'(?:\\[\s\S]|[^'\\])*'|`(?:\\[\s\S]|[^`\\])*`/g, '');
  const hasStatements = withoutLiterals.includes(';');
  const run = (statements) => {
    const body = statements ? text : 'return (' + text + ');';
    const value = new Function('el', body)(el);
    return { status: 'ok', result: value === undefined ? null : value };
  };
  const message = (e) => (e && e.message) || String(e);
  try {
    return run(hasStatements);
  } catch (e) {
    if (!(e instanceof SyntaxError)) return { error: message(e) };
    try {
      return run(!hasStatements);
    } catch (again) {
      return { error: message(again) };
    }
  }
}
