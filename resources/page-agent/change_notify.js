// Tells a page's own listeners that a typed field is done, as leaving it would.
function changeNotify(id) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return { notified: false };
  try {
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.blur();
    return { notified: true };
  } catch (e) {
    return { notified: false, error: String(e) };
  }
}
