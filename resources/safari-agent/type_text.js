// Replaces the content of the focused field (else of the page's search
// field) with the text, the way typing would, with a fallback for fields
// whose value a framework keeps.
(function typeText(text) {
  function editable(el) {
    return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
  }
  var el = document.activeElement;
  if (!el || el === document.body || !editable(el)) {
    el = document.querySelector('input:focus, textarea:focus, [contenteditable]:focus');
  }
  if (!el) {
    el = document.querySelector('input[type="search"], input[type="text"][aria-label*="earch"], input[name="q"], ' +
      'input#twotabsearchtextbox, input#search');
  }
  if (!editable(el)) return { error: 'no active input field — click a field first' };
  el.focus();
  if (el.isContentEditable) {
    document.execCommand('selectAll');
    document.execCommand('insertText', false, text);
    return { status: 'typed', value: text, method: 'contenteditable' };
  }
  try { el.select(); } catch (e) { /* a field type without a selection */ }
  document.execCommand('insertText', false, text);
  if (el.value === text) return { status: 'typed', value: text, method: 'execCommand' };
  var prototype = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  var descriptor = Object.getOwnPropertyDescriptor(prototype, 'value');
  if (descriptor && descriptor.set) {
    // React compares against its tracker and would swallow the change.
    if (el._valueTracker) el._valueTracker.setValue('');
    descriptor.set.call(el, text);
  } else {
    el.value = text;
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return { status: 'typed', value: text, method: 'react_fallback' };
})
