// What a scanned field holds after inserted text: its value, or a contenteditable one's text.
function(id) {
  const el = window.__vexaCDP && window.__vexaCDP._elementMap && window.__vexaCDP._elementMap.get(id);
  if (!el) return { error: 'gone' };
  const value = el.value !== null && el.value !== undefined && !el.isContentEditable ? el.value : el.textContent;
  return { actual: String(value === null || value === undefined ? '' : value) };
}
