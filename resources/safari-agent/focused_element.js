// Which element has the keyboard focus, with a short label and its centre.
(function focusedElement() {
  var el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { status: 'focus', focused: false };
  var label = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') ||
    (el.textContent || '').trim() || (typeof el.name === 'string' && el.name) || el.id || '';
  var type = el.hasAttribute('role') ? el.getAttribute('role')
    : el.tagName === 'INPUT' ? (el.type || 'text') : el.tagName.toLowerCase();
  var box = el.getBoundingClientRect();
  return {
    status: 'focus', focused: true, tag: el.tagName.toLowerCase(), type: type,
    focused_element: label.slice(0, 120),
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)
  };
})
