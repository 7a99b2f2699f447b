// What a click can flip on an element without touching the rest of the page:
// its classes and its state attributes (attributes only: a property set by
// script alone is no state a page shows).
function stateSignature(id) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return null;
  const classes = String(el.getAttribute('class') || '').replace(/\s+/g, ' ').trim();
  const names = ['aria-pressed', 'aria-selected', 'aria-checked', 'aria-expanded', 'data-state', 'data-selected',
    'data-active', 'data-checked', 'checked'];
  return classes + '#' + names.map((name) => name + '=' + (el.getAttribute(name) || '')).join('|');
}
