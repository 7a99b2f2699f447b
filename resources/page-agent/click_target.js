// Where a trusted click on a scanned element lands: the element scrolled to
// the middle of the viewport and the point `aim` finds on it, which also says
// whether it is a disabled control. A new-window link is turned into a
// same-tab one first, so the click's navigation stays in the tab the session
// holds.
function clickTarget(id, aim) {
  const agent = window.__vexaCDP;
  const el = agent && agent._elementMap ? agent._elementMap.get(id) : undefined;
  if (!el) return { error: 'Element not found' };
  el.scrollIntoView({ block: 'center', inline: 'center' });
  const label = el.getAttribute('aria-label') || String(el.textContent || '').trim().slice(0, 80);
  // Turning a link to the same tab moves nothing, so the aim found here still holds after it.
  const aimed = aim(el, null);
  if (aimed.disabled) return { disabled: true, element: aimed.element, label };
  let rewrote = false;
  const anchor = el.closest('a[target]');
  if (anchor && (anchor.target === '_blank' || anchor.target === '_new')) {
    const href = String(anchor.getAttribute('href') || '').trim();
    if (href && !href.toLowerCase().startsWith('javascript:')) {
      anchor.target = '_self';
      rewrote = true;
    }
  }
  const rect = el.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return { error: 'Element has zero size' };
  return { x: aimed.x, y: aimed.y, reachable: aimed.reachable, label, rewrote_target: rewrote };
}
