// Readies a scanned field for inserted text: in view, focused, its old text selected.
function(id) {
  const el = window.__vexaCDP && window.__vexaCDP._elementMap && window.__vexaCDP._elementMap.get(id);
  if (!el) return { error: 'gone' };
  try { el.scrollIntoView({ block: 'center' }); } catch (e) {}
  try { el.focus(); } catch (e) {}
  try { if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') el.select(); } catch (e) {}
  return { ce: !!el.isContentEditable, tag: el.tagName, active: document.activeElement === el };
}
