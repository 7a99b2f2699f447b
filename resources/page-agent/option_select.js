// Picks the option of a <select> whose text or value is `wanted`, else the first whose text holds it,
// and tells the page's listeners as a user's choice would.
(function (selector, wanted) {
  var el = document.querySelector(selector);
  if (!el) return JSON.stringify({error: 'selector not found', selector: selector});
  if (!el.options) return JSON.stringify({error: 'not a <select> element', tag: el.tagName});
  var needle = wanted.toLowerCase();
  var picked = null;
  for (var i = 0; i < el.options.length && !picked; i++) {
    var o = el.options[i];
    if ((o.text || '').trim().toLowerCase() === needle || (o.value || '').toLowerCase() === needle) picked = o;
  }
  for (var j = 0; j < el.options.length && !picked; j++) {
    var p = el.options[j];
    if ((p.text || '').toLowerCase().indexOf(needle) !== -1) picked = p;
  }
  if (!picked) return JSON.stringify({error: 'option not found', text: wanted});
  el.value = picked.value;
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  return JSON.stringify({status: 'selected', value: picked.value, text: picked.text});
})
