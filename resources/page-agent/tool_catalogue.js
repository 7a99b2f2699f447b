// The element's number, its attributes and its box in CSS and device pixels,
// for every element the last scan numbered, as the page shows it now.
function() {
  const agent = window.__vexaCDP;
  const map = agent && agent._elementMap;
  if (!map) return { error: 'no element map; call scan first' };
  const dpr = window.devicePixelRatio || 1;
  const box = (r, scale) => ({ x: Math.round(r.left * scale), y: Math.round(r.top * scale),
                               w: Math.round(r.width * scale), h: Math.round(r.height * scale) });
  const tools = [];
  for (const [id, el] of map) {
    if (!el || typeof el.getBoundingClientRect !== 'function') continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const aria = el.getAttribute('aria-label');
    tools.push({
      vexa_id: id,
      tag: (el.tagName || '').toLowerCase(),
      role: el.getAttribute('role') || '',
      type: el.getAttribute('type') || '',
      label: aria ? aria : (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 100),
      placeholder: el.placeholder || '',
      name: el.getAttribute('name') || '',
      bbox_css: box(r, 1),
      bbox_dev: box(r, dpr),
    });
  }
  return { dpr, count: tools.length, tools };
}
