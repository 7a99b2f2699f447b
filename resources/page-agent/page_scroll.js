// Scrolls to an element, to the smallest visible element holding a text, or by an amount; answers JSON.
(function (kind, selector, text, amount, dy, dx, behavior) {
  if (kind === 'selector') {
    var el = document.querySelector(selector);
    if (!el) return JSON.stringify({error: 'selector not found', selector: selector});
    var top = el.getBoundingClientRect().top + window.scrollY - 80;
    window.scrollTo({top: top, behavior: behavior});
    return JSON.stringify({scrolled: true, target: selector, y: top});
  }
  if (kind === 'text') {
    var needle = text.toLowerCase();
    var best = null, bestLength = 0;
    var all = document.querySelectorAll('h1,h2,h3,h4,h5,h6,a,button,p,div,span,section');
    for (var i = 0; i < all.length; i++) {
      var node = all[i];
      var seen = (node.innerText || node.textContent || '').trim().toLowerCase();
      if (!seen || seen.indexOf(needle) === -1 || node.offsetParent === null) continue;
      var length = (node.innerText || '').length;
      if (!best || length < bestLength) { best = node; bestLength = length; }
    }
    if (!best) return JSON.stringify({error: 'text not found', text: text});
    var y = best.getBoundingClientRect().top + window.scrollY - 80;
    window.scrollTo({top: y, behavior: behavior});
    return JSON.stringify({scrolled: true, text: text, tag: best.tagName, y: y});
  }
  var distance = amount === 'page' ? window.innerHeight
      : amount === 'half' ? Math.floor(window.innerHeight / 2)
      : amount === 'top' ? -document.documentElement.scrollTop
      : dy;
  var before = window.scrollY;
  window.scrollBy({top: (distance), left: dx, behavior: behavior});
  return JSON.stringify({scrolled: true, from: before});
})
