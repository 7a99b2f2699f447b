// Focuses the element and empties it, so the keys typed next make its whole value.
function() {
  this.focus();
  if ('value' in this) this.value = '';
  else if (this.isContentEditable) this.textContent = '';
}
