// The data a Next.js page was rendered from, or null.
(function(){
  var el = document.getElementById('__NEXT_DATA__');
  if (!el) return null;
  try { return JSON.parse(el.textContent || '{}'); } catch (e) { return null; }
})()
