// Clicks the clickable element whose text best matches the query: the
// same text, else the shortest text containing it, else the shortest text
// (over three characters) that the query contains; ties go to the first.
(function clickText(query) {
  var wanted = String(query).toLowerCase();
  var candidates = document.querySelectorAll('a, button, input[type="submit"], input[type="button"], ' +
    '[role="button"], [role="option"], [role="menuitem"], [role="listbox"] > *, [onclick], label, summary, li, td, ' +
    'span[class*="item"], span[class*="option"], div[class*="item"], div[class*="option"]');
  var best = null;
  var bestScore = Infinity;
  for (var i = 0; i < candidates.length; i++) {
    var el = candidates[i];
    var raw = el.textContent || el.value || el.getAttribute('aria-label') || el.getAttribute('title') || '';
    var text = raw.trim().toLowerCase();
    if (!text) continue;
    if (text === wanted) {
      best = el;
      break;
    }
    var score = Infinity;
    if (text.indexOf(wanted) >= 0) score = text.length;
    else if (wanted.indexOf(text) >= 0 && text.length > 3) score = 1000 + text.length;
    if (score < bestScore) {
      best = el;
      bestScore = score;
    }
  }
  if (!best) return { error: 'element not found in DOM' };
  // A link that would open a new tab opens in this one.
  if (best.hasAttribute('target')) best.removeAttribute('target');
  best.focus();
  best.click();
  return { status: 'clicked', matched: (best.textContent || best.value || '').trim().slice(0, 80), method: 'js_dom' };
})
