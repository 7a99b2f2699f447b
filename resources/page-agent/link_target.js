// The address of the link around the element, and whether its new-window
// target was turned into a same-tab one.
function() {
  const a = this.closest('a');
  if (!a) return { href: '', rewrote: false };
  let rewrote = false;
  const text = String(a.getAttribute('href') || '').trim();
  if ((a.target === '_blank' || a.target === '_new') && text && !text.toLowerCase().startsWith('javascript:')) {
    a.target = '_self';
    rewrote = true;
  }
  const href = String(a.href || '');
  return { href: /^https?:\/\//i.test(href) ? href : '', rewrote };
}
