// Selects the text of the focused field, so the next key typed replaces it.
function() {
  try {
    const el = document.activeElement;
    if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) { el.select(); return { cleared: true, select: true }; }
    if (el && el.isContentEditable) { document.execCommand('selectAll'); return { cleared: true, select: true }; }
  } catch (e) {}
  return { cleared: false };
}
