// The state a click can change on the control at a point of the viewport (CSS
// pixels) and on the controls it owns: its label's control, the controls it
// names in aria-controls or aria-owns, the fields inside it and the details it
// opens. Read from live properties, since a ticked box changes no attribute.
function controlState(x, y) {
  const hit = document.elementFromPoint(x, y);
  if (!hit) return '';
  const control = hit.closest('input, select, textarea, button, option, summary, label, a, [role], ' +
    '[aria-checked], [aria-pressed], [aria-expanded], [aria-selected], [contenteditable]') || hit;
  const watched = new Set([control]);
  const label = hit.closest('label');
  if (label && label.control) watched.add(label.control);
  for (const name of ['aria-controls', 'aria-owns']) {
    for (const id of String(control.getAttribute(name) || '').split(/\s+/)) {
      const owned = id && document.getElementById(id);
      if (owned) watched.add(owned);
    }
  }
  const details = control.closest('details');
  if (details) watched.add(details);
  const inner = 'input, select, textarea, [aria-checked], [aria-pressed], [aria-expanded], [aria-selected]';
  for (const field of control.querySelectorAll(inner)) {
    if (watched.size >= 24) break;
    watched.add(field);
  }
  // A long value enters by its length and ends, enough to see it change.
  const text = (value) => {
    const s = String(value);
    return s.length > 256 ? s.length + ':' + s.slice(0, 128) + s.slice(-128) : s;
  };
  const aria = ['aria-checked', 'aria-selected', 'aria-expanded', 'aria-pressed'];
  return Array.from(watched, (el) => [el.checked, el.indeterminate, el.selected, el.open, el.hidden,
    el.selectedIndex, el.value === undefined ? '' : text(el.value),
    ...aria.map((name) => el.getAttribute(name))].join(',')).join(';');
}
