// What a filled field holds now: its value, else its text.
function readBack(id) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return { error: 'gone' };
  const value = el.value !== null && el.value !== undefined ? el.value : el.textContent;
  return { actual: value !== null && value !== undefined ? String(value) : '' };
}
