// The page's half of a click by CSS selector, in the page's own world. One
// element is meant: the first match whose text contains `text`, or, without
// a text (null), the first match. `step` is 'find' (scroll it into view and
// report where to click), 'fallback' (click it with script, for an element
// with no box to press) or 'link' (the http(s) address of the link around
// it, once the click is done). The arguments arrive as call values, so no
// character of a selector or text is ever read as script. The find step asks
// `aim` where to click and whether the element is a disabled control (which is
// answered, not clicked), and hands the element it reports to `watch`, the
// click witness.
function selectorClick(step, selector, text, watch, aim) {
  const withText = text !== null && text !== undefined;
  const trimmed = (el) => String(el.textContent || '').trim();

  function target() {
    if (!withText) return document.querySelector(selector);
    return Array.from(document.querySelectorAll(selector)).find((el) => trimmed(el).includes(text)) || null;
  }

  function notFound() {
    const answer = { status: 'not_found', selector };
    if (withText) {
      answer.wanted = text;
      answer.found = Array.from(document.querySelectorAll(selector)).slice(0, 5).map((el) => trimmed(el).slice(0, 60));
    }
    return answer;
  }

  // A later key without a selector lands in the field a wrapper holds.
  function focusInnerField(el) {
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable) return;
    const inner = Array.from(el.querySelectorAll('input, textarea, [contenteditable]')).find((e) =>
      e.tagName === 'INPUT' ? e.type !== 'hidden' && !e.disabled
        : e.tagName === 'TEXTAREA' ? !e.disabled
        : e.getAttribute('contenteditable') === '' || e.getAttribute('contenteditable') === 'true');
    if (inner) try { inner.focus(); } catch (e) {}
  }

  function rewriteLink(el) {
    const anchor = el.closest('a[target]');
    if (!anchor || (anchor.target !== '_blank' && anchor.target !== '_new')) return false;
    const href = String(anchor.getAttribute('href') || '').trim();
    if (!href || href.toLowerCase().startsWith('javascript:')) return false;
    anchor.target = '_self';
    return true;
  }

  const el = target();
  if (step === 'link') {
    const anchor = el ? el.closest('a') : null;
    const href = anchor ? String(anchor.href || '') : '';
    return /^https?:\/\//i.test(href) ? href : '';
  }
  if (step === 'fallback') {
    if (!el) return { status: 'not_found' };
    el.click();
    return { status: 'clicked', text: trimmed(el).slice(0, 100), transport: 'js-fallback' };
  }
  if (!el) return notFound();
  el.scrollIntoView({ block: 'center' });
  const label = trimmed(el).slice(0, 100);
  const wanted = withText ? String(text).replace(/\s+/g, ' ').trim().toLowerCase() : null;
  const checked = aim(el, wanted);
  if (checked.disabled) return { status: 'disabled', label, element: checked.element };
  if (!withText) focusInnerField(el);
  const rewrote = rewriteLink(el);
  const rect = el.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return { status: 'zero_size', label };
  const aimed = aim(el, wanted);
  if (watch) watch(el, aimed.reachable);
  return { status: 'found', x: aimed.x, y: aimed.y, reachable: aimed.reachable, label, rewrote_target: rewrote };
}
