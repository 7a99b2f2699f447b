// Readies a scanned field for typed keys: in view, focused, clicked as a user
// would, its old text selected so the first key replaces it.
function fillFocus(id) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return { error: 'Element not found' };
  el.scrollIntoView({ block: 'center' });
  el.focus();
  el.click();
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') el.select();
  return {
    status: 'focused',
    tag: el.tagName,
    label: el.getAttribute('aria-label') || el.getAttribute('placeholder') || '',
  };
}
