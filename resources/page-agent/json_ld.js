// Every JSON-LD block of the page, parsed; one that does not parse is left out.
Array.from(document.querySelectorAll("script[type='application/ld+json']")).map(function(s){
  try { return JSON.parse(s.textContent || '{}'); } catch (e) { return null; }
}).filter(Boolean)
