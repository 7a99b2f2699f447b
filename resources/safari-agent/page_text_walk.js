// Every visible text of the page with its centre: the interactive elements
// with a label and type first, then the text nodes. Only the viewport and
// one more screen below it count.
(function pageTextWalk() {
  var items = [];
  var seen = {};
  var chromeOffsetY = window.outerHeight - window.innerHeight;
  var limit = window.innerHeight * 2;

  function centre(rect) {
    if (rect.width === 0 || rect.height === 0 || rect.bottom < 0 || rect.top > limit) return null;
    return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
  }
  function collapse(text) { return (text || '').replace(/\s+/g, ' ').trim(); }
  function add(text, point, type) {
    var key = text + '|' + point.x + '|' + point.y;
    if (seen[key]) return;
    seen[key] = true;
    var item = { t: text.slice(0, 120), x: point.x, y: point.y };
    if (type !== undefined) item.type = type;
    items.push(item);
  }

  var roles = ['button', 'link', 'tab', 'menuitem', 'option', 'checkbox', 'radio', 'switch', 'combobox'];
  var selector = 'a[href], button, input, select, textarea, [contenteditable="true"], ' +
    roles.map(function (role) { return '[role="' + role + '"]'; }).join(', ');
  var interactive = document.querySelectorAll(selector);
  for (var i = 0; i < interactive.length; i++) {
    var el = interactive[i];
    var point = centre(el.getBoundingClientRect());
    if (!point) continue;
    var tag = el.tagName.toLowerCase();
    var type = tag === 'input' ? (el.getAttribute('type') || 'text') : tag;
    var role = el.getAttribute('role');
    if (role) type = role;
    var label = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') || '';
    if (!label) {
      var text = collapse(el.textContent);
      if (text.length >= 1 && text.length < 120) label = text;
    }
    if (!label && tag === 'input') label = el.getAttribute('name') || el.id || type;
    if (!label && tag === 'a') label = (el.href || '').split('/').pop();
    if (label) add(label, point, type);
  }

  if (document.body) {
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    var range = document.createRange();
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var words = collapse(node.textContent);
      if (words.length < 2 || words.length > 200) continue;
      range.selectNodeContents(node);
      var at = centre(range.getBoundingClientRect());
      if (at) add(words, at);
    }
  }
  return { items: items, chromeOffsetY: chromeOffsetY };
})
