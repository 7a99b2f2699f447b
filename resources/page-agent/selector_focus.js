// Focuses the field a selector names, or the typable field inside it, for the keys typed next;
// its text is selected unless `clear` is false, so the first key replaces it.
function(selector, clear) {
  let el = document.querySelector(selector);
  if (!el) return { error: 'No element matching "' + selector + '"' };
  const typable = (e) => e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.isContentEditable;
  if (!typable(el)) {
    const inner = el.querySelector('input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), [contenteditable=""], [contenteditable="true"]');
    if (inner) el = inner;
  }
  el.scrollIntoView({ block: 'center' });
  el.focus();
  if (clear !== false) {
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') el.select();
    else if (el.isContentEditable) { try { document.execCommand('selectAll'); } catch (e) {} }
  }
  return { status: 'focused', tag: el.tagName };
}
