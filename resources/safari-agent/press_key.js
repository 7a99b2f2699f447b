// One key on the focused element (else the body); Enter in a form's field
// submits the form, as a real key press would.
(function pressKey(key, code, keyCode) {
  var target = document.activeElement || document.body;
  var init = { key: key, code: code, keyCode: keyCode, which: keyCode, bubbles: true, cancelable: true };
  ['keydown', 'keypress', 'keyup'].forEach(function (type) {
    target.dispatchEvent(new KeyboardEvent(type, init));
  });
  if (key === 'Enter' && target.form) {
    if (typeof target.form.requestSubmit === 'function') target.form.requestSubmit();
    else target.form.submit();
  }
  return { status: 'key_pressed', key: key };
})
