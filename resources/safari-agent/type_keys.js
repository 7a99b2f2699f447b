// Types character by character with key events around each, for fields
// that listen to keys rather than to their value.
(function typeKeys(text, selector, clear) {
  var el = null;
  try {
    el = selector ? document.querySelector(selector) : document.activeElement;
  } catch (e) { /* a selector the page cannot read matches nothing */ }
  if (!el || el === document.body) return { error: 'no target element' };
  el.focus();
  if (clear) {
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  for (var i = 0; i < text.length; i++) {
    var ch = text[i];
    el.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true }));
    el.dispatchEvent(new KeyboardEvent('keypress', { key: ch, bubbles: true }));
    document.execCommand('insertText', false, ch);
    el.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true }));
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return { status: 'typed', value: el.value, method: 'key_events', length: text.length };
})
