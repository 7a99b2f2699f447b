// Called on the input element: counts the input and change events the
// browser dispatches itself as it sets the files; answers the counter.
function() {
  const el = this, seen = {input: 0, change: 0};
  const mark = (e) => { if (e.target === el) seen[e.type]++; };
  for (const type of ['input', 'change']) el.addEventListener(type, mark, true);
  return {el, seen, stop() { for (const type of ['input', 'change']) el.removeEventListener(type, mark, true); }};
}
