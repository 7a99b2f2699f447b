// Tells a scanned field's listeners that inserted text changed it, as typing would.
function(id) {
  const el = window.__vexaCDP && window.__vexaCDP._elementMap && window.__vexaCDP._elementMap.get(id);
  if (!el) return;
  try {
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  } catch (e) {}
}
