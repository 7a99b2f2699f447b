// What a click at a point of the viewport (CSS pixels) would reach, where
// text recognition found the text an agent asked for. The nearest
// interactive ancestor of the element at the point wins; a point in the
// padding of a container, between its interactive children, falls back to
// the child that best fits the request, and the nearer one among equals.
// Text recognition reads what is drawn, and a clear layer draws nothing: when
// the topmost element at the point carries none of the text while one under
// it does, that one is the target.
// `aim` tells a disabled control; `watch`, when given, starts the click
// witness on the target. Runs in the agent's world; the recognised text and
// the request arrive as call values, so no character of them is ever read as
// script.
function pointProbe(x, y, ocrText, intentText, watch, aim) {
  const interactive = 'button,a,[role=button],[role=link],[onclick],[tabindex],select,input,textarea,label';
  const stack = document.elementsFromPoint(x, y);
  let el = stack[0];
  if (!el) return { point_hit: false };

  const tokens = (text) => text.split(/[^a-z0-9]+/).filter((piece) => piece.length >= 3);
  const someToken = (text, list) => list.some((token) => text.includes(token));

  const readWords = tokens(String(ocrText).toLowerCase());
  const carries = (node) =>
    someToken((String(node.textContent || '') + ' ' + (node.getAttribute('aria-label') || '')).toLowerCase(), readWords);
  if (readWords.length && !carries(el)) {
    const under = stack.find((node) => node !== el && !node.contains(el) && carries(node));
    if (under) el = under;
  }

  function bestChild() {
    const ocr = String(ocrText).toLowerCase().trim();
    const intent = String(intentText).toLowerCase().trim();
    const ocrTokens = tokens(ocr);
    const intentTokens = tokens(intent);
    const scored = [];
    for (const candidate of Array.from(el.querySelectorAll(interactive)).slice(0, 50)) {
      const rect = candidate.getBoundingClientRect();
      if (rect.width < 2 || rect.height < 2) continue;
      const d = Math.hypot(rect.left + rect.width / 2 - x, rect.top + rect.height / 2 - y);
      const text = (String(candidate.textContent || '') + ' ' + (candidate.getAttribute('aria-label') || ''))
        .toLowerCase()
        .trim();
      let intentMatch = 0;
      if (text && intent && text === intent) intentMatch = 4;
      else if (text && intent && text.includes(intent)) intentMatch = 3;
      else if (intentTokens.length && intentTokens.every((token) => text.includes(token))) intentMatch = 2;
      else if (someToken(text, intentTokens)) intentMatch = 1;
      let ocrMatch = 0;
      if (text && ocr && text.includes(ocr)) ocrMatch = 3;
      else if (text && ocr && ocr.includes(text) && text.length >= 2) ocrMatch = 2;
      else if (someToken(text, ocrTokens)) ocrMatch = 1;
      scored.push({ candidate, d, intentMatch, ocrMatch });
    }
    scored.sort((a, b) => b.intentMatch - a.intentMatch || b.ocrMatch - a.ocrMatch || a.d - b.d);
    const best = scored[0];
    if (!best) return null;
    const box = el.getBoundingClientRect();
    const maxAccept = Math.max(box.width, box.height, 80);
    return best.intentMatch > 0 || best.ocrMatch > 0 || best.d <= maxAccept ? best.candidate : null;
  }

  let target = el.closest(interactive);
  let resolution = 'closest';
  if (!target) {
    target = bestChild();
    resolution = 'child';
  }
  if (!target) {
    return {
      point_hit: true,
      has_interactive: false,
      point_tag: el.tagName,
      point_text: String(el.textContent || '').trim().slice(0, 80),
    };
  }
  const rect = target.getBoundingClientRect();
  const checked = aim(target, null);
  if (watch && !checked.disabled) watch(target, checked.reachable);
  return {
    point_hit: true,
    disabled: checked.disabled,
    disabled_element: checked.disabled ? checked.element : null,
    has_interactive: true,
    resolution,
    tag: target.tagName,
    role: target.getAttribute('role'),
    aria: target.getAttribute('aria-label'),
    href: target.getAttribute('href'),
    text: String(target.textContent || '').trim().slice(0, 200),
    vexa_id: target.getAttribute('data-vexa-id'),
    id: typeof target.id === 'string' ? target.id : '',
    center_x: Math.round(rect.left + rect.width / 2),
    center_y: Math.round(rect.top + rect.height / 2),
  };
}
