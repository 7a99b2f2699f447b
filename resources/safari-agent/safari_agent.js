// The agent kept inside pages that are driven by script: it numbers the
// page's interactive elements, labels them, acts on them by number, reads the
// forms, and recognises pages that need a person. One agent per document; a
// second install leaves the first in place.
(function () {
  'use strict';
  if (window.__vexaSafari && window.__vexaSafari.version) return 'already-installed';

  var elementMap = {};
  var fingerprints = {};
  var nextId = 1;

  var ROLE_CONTAINERS = {
    navigation: 'nav', main: 'main', banner: 'header', contentinfo: 'footer',
    complementary: 'aside', form: 'form', region: 'region'
  };
  var TAG_CONTAINERS = {
    NAV: 'nav', MAIN: 'main', HEADER: 'header', FOOTER: 'footer',
    SECTION: 'section', ASIDE: 'aside', ARTICLE: 'article', FORM: 'form'
  };

  function trimText(text, max) {
    if (text === null || text === undefined) return '';
    var collapsed = String(text).replace(/\s+/g, ' ').trim();
    return collapsed.length > max ? collapsed.slice(0, max).trim() : collapsed;
  }

  function attr(el, name) {
    var value = el.getAttribute(name);
    return value === null ? '' : value;
  }

  function isVisible(el) {
    if (!el.isConnected) return false;
    var rect = el.getBoundingClientRect();
    if (rect.width === 0 && rect.height === 0) return false;
    var style = window.getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
    return parseFloat(style.opacity || '1') !== 0;
  }

  function fingerprint(el) {
    return [el.tagName, attr(el, 'type'), attr(el, 'name'), attr(el, 'id'), attr(el, 'href'),
      attr(el, 'aria-label'), trimText(el.textContent, 64)].join('|');
  }

  // A label element's text without the field's own value at its end (a
  // select's label holds its options' texts, a field may echo its value).
  function withoutValue(text, el) {
    var value = trimText(el.value, 1000);
    if (value && text.length >= value.length && text.slice(text.length - value.length) === value) {
      return text.slice(0, text.length - value.length).trim();
    }
    return text;
  }

  function fieldLabel(el) {
    var id = attr(el, 'id');
    if (id) {
      try {
        var forLabel = document.querySelector('label[for="' + CSS.escape(id) + '"]');
        if (forLabel) {
          var byFor = withoutValue(trimText(forLabel.textContent, 80), el);
          if (byFor) return byFor;
        }
      } catch (e) { /* an id no selector can hold */ }
    }
    var wrapping = el.closest('label');
    if (wrapping) {
      var byWrap = withoutValue(trimText(wrapping.textContent, 80), el);
      if (byWrap) return byWrap;
    }
    var type = (attr(el, 'type') || '').toLowerCase();
    if ((type === 'radio' || type === 'checkbox') && attr(el, 'value')) return trimText(el.value, 80);
    var placeholder = trimText(attr(el, 'placeholder'), 80);
    if (placeholder) return placeholder;
    return trimText(attr(el, 'name'), 80);
  }

  function labelOf(el) {
    var aria = el.getAttribute('aria-label');
    if (aria) return trimText(aria, 80);
    var labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      var labeller = document.getElementById(labelledBy);
      if (labeller) return trimText(labeller.textContent, 80);
    }
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') {
      var field = fieldLabel(el);
      if (field) return field;
    }
    var text = trimText(trimText(el.textContent, 120), 80);
    if (text) return text;
    return trimText(attr(el, 'title'), 80);
  }

  function containerOf(el) {
    var node = el.parentElement;
    for (var depth = 0; node && depth < 10; depth++, node = node.parentElement) {
      var kind = ROLE_CONTAINERS[attr(node, 'role')] || TAG_CONTAINERS[node.tagName];
      if (kind) return kind + ':' + (attr(node, 'aria-label') || attr(node, 'id') || kind);
    }
    return null;
  }

  function reset() {
    Object.keys(elementMap).forEach(function (id) { delete elementMap[id]; });
    Object.keys(fingerprints).forEach(function (id) { delete fingerprints[id]; });
    nextId = 1;
  }

  function register(el) {
    var id = nextId++;
    elementMap[id] = el;
    fingerprints[id] = fingerprint(el);
    return id;
  }

  function scan() {
    reset();
    var elements = [];
    function emit(el, kind, label, extra) {
      if (!label) return;
      var entry = { id: register(el), kind: kind, label: label };
      var container = containerOf(el);
      if (container) entry.container = container;
      for (var key in extra) entry[key] = extra[key];
      elements.push(entry);
    }
    function each(selector, needsVisible, fn) {
      var found = document.querySelectorAll(selector);
      for (var i = 0; i < found.length; i++) {
        if (needsVisible ? isVisible(found[i]) : found[i].isConnected) fn(found[i]);
      }
    }
    each('button, [role="button"], input[type="submit"], input[type="button"]', true, function (el) {
      emit(el, 'button', labelOf(el) || trimText(el.value, 80), {});
    });
    each('a[href]', true, function (el) {
      emit(el, 'link', labelOf(el), { href: el.href });
    });
    each('input:not([type="hidden"]):not([type="submit"]):not([type="button"]):not([type="checkbox"])' +
        ':not([type="radio"]), textarea', true, function (el) {
      var extra = {};
      if (el.type) extra.inputType = el.type;
      var placeholder = attr(el, 'placeholder');
      if (placeholder) extra.placeholder = placeholder;
      if (el.tagName === 'TEXTAREA') extra.isTextarea = true;
      emit(el, 'input', labelOf(el), extra);
    });
    each('input[type="checkbox"], input[type="radio"]', true, function (el) {
      emit(el, el.type, labelOf(el), { checked: !!el.checked });
    });
    // Hidden native selects stand behind custom dropdowns: they are listed too.
    each('select', false, function (el) {
      emit(el, 'select', labelOf(el), {});
    });
    return { elements: elements, url: String(location.href), title: document.title,
      count: elements.length, agent: 'safari', version: 1 };
  }

  function formField(el, id) {
    var field = { id: id, label: labelOf(el), name: attr(el, 'name'),
      type: el.type || el.tagName.toLowerCase(), required: !!el.required,
      value: el.value === undefined || el.value === null ? '' : String(el.value) };
    if (el.tagName === 'SELECT') {
      field.options = Array.prototype.map.call(el.options, function (option) {
        return { value: option.value, text: (option.textContent || '').trim() };
      });
    }
    if (el.type === 'checkbox' || el.type === 'radio') field.checked = !!el.checked;
    var placeholder = attr(el, 'placeholder');
    if (placeholder) field.placeholder = placeholder;
    return field;
  }

  function scanForms() {
    reset();
    var forms = [];
    var all = document.querySelectorAll('form');
    for (var f = 0; f < all.length; f++) {
      var form = all[f];
      if (!isVisible(form)) continue;
      var fields = [];
      var submits = [];
      var members = form.querySelectorAll('input:not([type="hidden"]), textarea, select, button, [role="button"]');
      for (var m = 0; m < members.length; m++) {
        var el = members[m];
        if (!isVisible(el)) continue;
        var type = (attr(el, 'type') || '').toLowerCase();
        if (el.tagName === 'BUTTON' || type === 'submit' || type === 'button' || attr(el, 'role') === 'button') {
          submits.push({ id: register(el), label: labelOf(el) || 'submit', type: el.type || 'button' });
        } else {
          fields.push(formField(el, register(el)));
        }
      }
      if (!fields.length && !submits.length) continue;
      // Read through attributes: a field named "action" or "id" shadows the form's own.
      var action = attr(form, 'action');
      forms.push({
        id: nextId++,
        action: action ? new URL(action, document.baseURI).href : '',
        method: (attr(form, 'method') || 'get').toUpperCase(),
        name: attr(form, 'name') || attr(form, 'id') || '',
        fields: fields,
        submits: submits
      });
    }
    return { forms: forms, count: forms.length, url: String(location.href), title: document.title,
      agent: 'safari', version: 1 };
  }

  // The element of an id; one the page replaced is found again by its
  // fingerprint and kept under the same id.
  function resolve(id) {
    var el = elementMap[id];
    if (el && el.isConnected) return el;
    var print = fingerprints[id];
    if (!print) return null;
    var tag = print.split('|')[0];
    if (!tag) return null;
    try {
      var candidates = document.getElementsByTagName(tag);
      for (var i = 0; i < candidates.length; i++) {
        if (fingerprint(candidates[i]) === print) {
          elementMap[id] = candidates[i];
          return candidates[i];
        }
      }
    } catch (e) { /* counted as not found */ }
    return null;
  }

  var STALE = { ok: false, error: 'stale', hint: 'element id missing or unresolvable; re-scan and retry.' };

  function done(el, before) {
    return el === before ? { ok: true } : { ok: true, retargeted: true };
  }

  function click(id) {
    var before = elementMap[id];
    var el = resolve(id);
    if (!el) return STALE;
    try { el.scrollIntoView({ block: 'center', inline: 'center' }); } catch (e) { /* off-layout */ }
    try { el.focus(); } catch (e) { /* not focusable */ }
    el.click();
    return done(el, before);
  }

  function fill(id, value) {
    var before = elementMap[id];
    var el = resolve(id);
    if (!el) return STALE;
    try { el.focus(); } catch (e) { /* not focusable */ }
    var text = value === undefined || value === null ? '' : String(value);
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      try {
        el.value = '';
        el.dispatchEvent(new Event('input', { bubbles: true }));
      } catch (e) { /* a field that refuses to be emptied */ }
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return done(el, before);
    }
    if (el.isContentEditable) {
      el.textContent = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return done(el, before);
    }
    return { ok: false, error: 'not-fillable' };
  }

  function frameFrom(fragments) {
    var frames = document.querySelectorAll('iframe[src]');
    for (var i = 0; i < frames.length; i++) {
      var src = frames[i].getAttribute('src') || '';
      for (var j = 0; j < fragments.length; j++) {
        if (fragments[j].every(function (part) { return src.indexOf(part) >= 0; })) return true;
      }
    }
    return false;
  }

  function detectGate() {
    try {
      if (/just a moment/i.test(document.title) ||
          document.querySelector('.cf-browser-verification, #cf-wrapper, #challenge-running, [id^="cf-chl"], .cf-turnstile')) {
        return { kind: 'bot_wall', signal: 'cloudflare_challenge',
          hint: 'Cloudflare is verifying the browser. Pause for human (Vexa does not solve CAPTCHAs).' };
      }
      if (document.querySelector('.g-recaptcha') ||
          frameFrom([['recaptcha/api2'], ['google.com/recaptcha/'], ['recaptcha.net/recaptcha/']])) {
        return { kind: 'captcha', signal: 'recaptcha', hint: 'reCAPTCHA present; pause for human.' };
      }
      if (document.querySelector('.h-captcha') || frameFrom([['hcaptcha.com']])) {
        return { kind: 'captcha', signal: 'hcaptcha', hint: 'hCaptcha present; pause for human.' };
      }
      if (frameFrom([['challenges.cloudflare.com', '/turnstile']])) {
        return { kind: 'captcha', signal: 'turnstile', hint: 'Cloudflare Turnstile present; pause for human.' };
      }
      var sample = ((document.body && document.body.innerText) || '').slice(0, 600);
      if (/are you (a )?human|verify (you are|that you are) a human|i['\u2019]m not a robot|prove you['\u2019]re (not )?a robot/i.test(sample)) {
        return { kind: 'captcha', signal: 'text_match', hint: 'CAPTCHA-style prompt detected in page text.' };
      }
      if (/this (content|page|service) is not available in your (country|region)|access denied.*region/i.test(sample)) {
        return { kind: 'geo_block', signal: 'text_match', hint: 'Content appears geo-restricted.' };
      }
    } catch (e) { /* an unreadable page has no gate */ }
    return null;
  }

  window.__vexaSafari = {
    version: 1, scan: scan, scanForms: scanForms, click: click, fill: fill, detectGate: detectGate,
    _elementMap: elementMap
  };
  return 'installed';
})();
