// Starts watching one element for the click that follows: the element (or
// something inside it) receiving it, or an element that holds it (a card
// whose control lets clicks through), tells a click that reached its target
// from one that landed elsewhere or on a disabled control, however little the
// page shows of it afterwards. A holder counts only when `reachable` is not
// true: where a point of the element itself could be clicked, a click its
// holder took missed it. What took a click that missed is noted, so the
// answer can name it. One watch at a time, in the world that started it; it
// ends by itself after a while, so a click nobody asks about leaves no
// listener behind.
function clickWitness(el, reachable) {
  const key = Symbol.for('vexa.clickWitness');
  if (window[key]) window[key].stop();
  if (!el) return false;
  const witness = { received: false, byContainer: false, takenBy: null };
  // Whether `node` holds the element, across the shadow roots it sits in.
  // The body and the root hold everything: a click that fell through to
  // them reached no container of the element.
  const holds = (node) => {
    if (node === document.body || node === document.documentElement) return false;
    for (let at = el.parentNode || el.host; at; at = at.parentNode || at.host) if (at === node) return true;
    return false;
  };
  const describe = (node) => {
    if (!(node instanceof Element)) return String(node && node.nodeName || 'nothing').toLowerCase();
    const classes = typeof node.className === 'string' ? node.className.trim().split(/\s+/).filter(Boolean) : [];
    const name = node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') + classes.map((c) => '.' + c).join('');
    const text = String(node.getAttribute('aria-label') || node.textContent || '').replace(/\s+/g, ' ').trim();
    return name.slice(0, 80) + (text ? ' "' + text.slice(0, 40) + '"' : '');
  };
  const note = (event) => {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    if (event.target === el || (event.target instanceof Node && el.contains(event.target)) || path.includes(el)) {
      witness.received = true;
    } else if (reachable !== true && event.target instanceof Node && holds(event.target)) {
      witness.byContainer = true;
    } else {
      witness.takenBy = witness.takenBy || describe(event.target);
      return;
    }
    // Whether the page cancels what the click does by default is known once the event has run its course.
    witness.event = witness.event || event;
  };
  // Capturing on the window sees the click before any handler of the page can stop it.
  window.addEventListener('click', note, true);
  const timer = setTimeout(() => witness.stop(), 20000);
  witness.stop = () => {
    clearTimeout(timer);
    window.removeEventListener('click', note, true);
    if (window[key] === witness) delete window[key];
  };
  window[key] = witness;
  return true;
}
