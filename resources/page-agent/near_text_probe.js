// Where the page shows a text near which the target of a click is expected:
// the first text node, in document order, that holds the needle and has an
// area on screen. One that lies outside the viewport is scrolled to the
// middle first, so the screenshot taken next shows it. Runs in the agent's
// world; the needle arrives as a call value.
function nearTextProbe(needleText) {
  const needle = String(needleText).toLowerCase();
  let skipped = 0;
  if (!document.body) return { found: false, scrolled: false, in_view: false, zero_rect_skipped: skipped };

  function measure(node) {
    const range = document.createRange();
    range.selectNodeContents(node);
    const own = range.getBoundingClientRect();
    if (own.width > 0 && own.height > 0) return own;
    const parent = node.parentElement ? node.parentElement.getBoundingClientRect() : null;
    if (parent && parent.width > 0 && parent.height > 0) return parent;
    return null;
  }

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!String(node.nodeValue || '').toLowerCase().includes(needle)) continue;
    const first = measure(node);
    if (!first) {
      skipped += 1;
      continue;
    }
    const height = window.innerHeight;
    const inView = first.top >= 0 && first.bottom <= height;
    if (!inView && node.parentElement) node.parentElement.scrollIntoView({ block: 'center', inline: 'nearest' });
    const rect = measure(node) || first;
    return {
      found: true,
      scrolled: !inView,
      in_view: rect.top >= 0 && rect.bottom <= height,
      center_x: rect.left + rect.width / 2,
      center_y: rect.top + rect.height / 2,
      width: rect.width,
      height: rect.height,
      zero_rect_skipped: skipped,
    };
  }
  return { found: false, scrolled: false, in_view: false, zero_rect_skipped: skipped };
}
