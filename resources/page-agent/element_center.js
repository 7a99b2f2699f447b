// The element scrolled to the middle of the viewport and the point `aim`
// finds on it, in CSS pixels, with whether the point reaches the element and
// whether it is a disabled control; null without a box.
function(aim) {
  this.scrollIntoView({ block: 'center', inline: 'center' });
  const r = this.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return aim(this, null);
}
