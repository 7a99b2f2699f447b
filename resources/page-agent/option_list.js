// The options of a <select> as JSON: each one's value, text and whether it is selected.
(function (selector) {
  var el = document.querySelector(selector);
  if (!el) return JSON.stringify({error: 'selector not found', selector: selector});
  if (!el.options) return JSON.stringify({error: 'not a <select> element', tag: el.tagName});
  var options = [];
  for (var i = 0; i < el.options.length; i++) {
    var o = el.options[i];
    options.push({value: o.value, text: (o.text || '').trim(), selected: o.selected});
  }
  return JSON.stringify({status: 'read', count: el.options.length, options: options});
})
