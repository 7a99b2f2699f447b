// Finds the element a visible caption, accessible label or title names and
// reports where a click on it lands. Exact matches beat partial ones; among
// the visible candidates a pointer cursor or a native control wins, then the
// larger box (so the wrapper that carries the handler beats the span inside
// it), then the shorter text. Runs in the page's own world; the text arrives
// as a call value, so it may hold any character. `aim` says where on the
// chosen element the click lands (on the matched text itself when it shows)
// and whether it is a disabled control, which is answered, not clicked; the
// element chosen goes to `watch`, the click witness.
function textSearch(wanted, watch, aim) {
  const normal = (text) => String(text == null ? '' : text).replace(/\s+/g, ' ').trim().toLowerCase();
  const target = normal(wanted);
  if (!target) return { status: 'empty_text' };

  const rendered = (el) => el.innerText || el.textContent || '';
  const textsOf = (el) =>
    [el.getAttribute('aria-label'), el.getAttribute('title'), rendered(el)]
      .filter((text) => text)
      .map(normal)
      .filter((text) => text);

  const exact = [];
  const partial = [];
  for (const el of document.querySelectorAll('*')) {
    let match = null;
    for (const text of textsOf(el)) {
      if (text === target) {
        match = 'exact';
        break;
      }
      if (!match && text.includes(target) && text.length < 8 * target.length) match = 'partial';
    }
    if (match === 'exact') exact.push(el);
    else if (match === 'partial') partial.push(el);
  }
  const pool = exact.length ? exact : partial;
  if (!pool.length) return { status: 'not_found', wanted: target };

  // A native control takes clicks whatever its cursor (a button shows the
  // arrow): a form whose only text is its button's caption must not win.
  const controls = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [role="button"], ' +
    '[role="link"], [role="tab"], [role="menuitem"], [role="option"], [role="checkbox"], [role="radio"], [role="switch"]';
  const visible = [];
  pool.forEach((el, order) => {
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) return;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || parseFloat(style.opacity) < 0.01) return;
    visible.push({
      el,
      order,
      area: box.width * box.height,
      length: String(el.textContent || '').trim().length,
      pointer: style.cursor === 'pointer' || el.matches(controls) ? 1 : 0,
    });
  });
  if (!visible.length) return { status: 'not_visible', candidates: pool.length };

  visible.sort((a, b) => b.pointer - a.pointer || b.area - a.area || a.length - b.length || a.order - b.order);
  const chosen = visible[0].el;
  chosen.scrollIntoView({ block: 'center' });
  const label = (chosen.getAttribute('aria-label') || chosen.getAttribute('title') || rendered(chosen))
    .trim()
    .slice(0, 100);
  const aimed = aim(chosen, target);
  if (aimed.disabled) return { status: 'disabled', label, tag: chosen.tagName, element: aimed.element };
  if (watch) watch(chosen, aimed.reachable);
  return {
    status: 'found',
    x: aimed.x,
    y: aimed.y,
    reachable: aimed.reachable,
    label,
    tag: chosen.tagName,
    cursor: getComputedStyle(chosen).cursor,
    candidates: visible.length,
  };
}
