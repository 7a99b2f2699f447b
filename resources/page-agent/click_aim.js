// Where a trusted click on an element should land. A click goes to whatever
// is topmost at its point, and the middle of an element's box need not be the
// element: a link that wraps has the gap between its lines there, a paragraph
// its blank half. So it aims at a point where the element itself, or
// something inside it, is topmost: for a text match, the middle of the
// matched text's first line; then the middle of the first of the element's
// line boxes that is topmost there; then a spread of points over those boxes.
// Only when no point of the element can be reached does it aim at the middle
// of the whole box, and says so (`reachable` false): whatever holds the
// element may then take the click as its own, as a card does under a control
// that lets clicks through. It also says whether the element is a disabled
// control, or lies in one, which the page has said may not be used yet.
// `wanted` is the matched text with its white space collapsed, lower-cased,
// or null. Call it once the element is scrolled to where it will be clicked.
function clickAim(el, wanted) {
  const describe = (node) => {
    const tag = String(node.tagName || '').toLowerCase();
    const text = String(node.getAttribute('aria-label') || node.textContent || node.value || '')
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, 60);
    return text ? tag + ' "' + text + '"' : tag;
  };
  const control = el.closest('button, input, select, textarea, option, optgroup');
  const disabled = !!control && control.matches(':disabled');

  const root = el.getRootNode();
  const topAt = (x, y) => (root.elementFromPoint ? root.elementFromPoint(x, y) : document.elementFromPoint(x, y));
  const reaches = (x, y) => {
    for (let at = topAt(x, y); at; at = at.parentNode || at.host) if (at === el) return true;
    return false;
  };
  const middle = (r) => [r.left + r.width / 2, r.top + r.height / 2];
  const sized = (rects) => Array.from(rects).filter((r) => r.width > 0 && r.height > 0);

  // The first line of the matched text: its characters mapped back to the text nodes they came from.
  function matchedTextLine() {
    if (!wanted) return [];
    const flat = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const data = node.data;
      for (let i = 0; i < data.length; i += 1) {
        if (/\s/.test(data[i])) {
          if (flat.length && flat[flat.length - 1].ch !== ' ') flat.push({ ch: ' ', node, i });
          continue;
        }
        for (const ch of data[i].toLowerCase()) flat.push({ ch, node, i });
      }
    }
    const at = flat.map((c) => c.ch).join('').indexOf(wanted);
    if (at < 0) return [];
    const first = flat[at], last = flat[at + wanted.length - 1];
    const range = document.createRange();
    range.setStart(first.node, first.i);
    range.setEnd(last.node, last.i + 1);
    const line = sized(range.getClientRects())[0];
    return line ? [middle(line)] : [];
  }

  const boxes = sized(el.getClientRects());
  const points = matchedTextLine().concat(boxes.map(middle));
  const spread = [0.5, 0.25, 0.75, 0.1, 0.9];
  for (const r of boxes)
    for (const fy of spread) for (const fx of spread) points.push([r.left + r.width * fx, r.top + r.height * fy]);
  for (const [px, py] of points) {
    const x = Math.round(px), y = Math.round(py);
    if (reaches(x, y)) return { x, y, reachable: true, disabled, element: describe(disabled ? control : el) };
  }
  const [x, y] = middle(el.getBoundingClientRect());
  return { x: Math.round(x), y: Math.round(y), reachable: false, disabled, element: describe(disabled ? control : el) };
}
