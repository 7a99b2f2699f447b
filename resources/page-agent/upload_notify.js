// Called on the counter: the page's own listeners learn of the file as if
// the user had picked it, each event once, so only what the browser left
// out is dispatched.
function() {
  this.stop();
  for (const type of ['change', 'input'])
    if (!this.seen[type]) this.el.dispatchEvent(new Event(type, {bubbles: true}));
}
