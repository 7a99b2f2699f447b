// Describes every FORM of the document for planning a fill: the framework
// the page seems to use, each field with its name, label, kind, state and
// options, the hidden or disabled fields taken to wait for earlier required
// ones, and each form's submit button. Runs in the page agent's world after
// a fresh scan, so fields carry the scan's data-vexa-id; it only reads.
function formSchema() {
  const FIELD_SELECTOR = 'input, select, textarea, [role=combobox], [role=checkbox], [role=radio], ' +
    '[role=switch], [role=textbox]';
  const cut = (text, n) => String(text == null ? '' : text).slice(0, n);
  const trim = (text) => String(text == null ? '' : text).trim();

  function isVisible(el) {
    if (!el || el.nodeType !== 1) return false;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
    if (el.hasAttribute('hidden') || el.getAttribute('aria-hidden') === 'true') return false;
    const rect = el.getBoundingClientRect();
    return rect.width >= 1 && rect.height >= 1;
  }

  function extractLabel(el) {
    const aria = trim(el.getAttribute('aria-label'));
    if (aria) return aria;
    const labelledBy = trim(el.getAttribute('aria-labelledby'));
    if (labelledBy) {
      const parts = labelledBy.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean);
      if (parts.length) return parts.map((part) => trim(part.textContent)).join(' ');
    }
    if (el.id) {
      try {
        const forLabel = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
        if (forLabel) return trim(forLabel.textContent);
      } catch (e) {}
    }
    const enclosing = el.closest('label');
    if (enclosing) {
      const copy = enclosing.cloneNode(true);
      copy.querySelectorAll('input, select, textarea').forEach((inner) => inner.remove());
      return trim(copy.textContent);
    }
    const placeholder = trim(el.getAttribute('placeholder'));
    if (placeholder) return placeholder;
    return el.getAttribute('name') || '';
  }

  function fieldRole(el) {
    const tag = el.tagName;
    const role = el.getAttribute('role');
    if (tag === 'SELECT') return 'select';
    if (tag === 'TEXTAREA') return 'textarea';
    if (role === 'combobox' || role === 'listbox') return 'select';
    if (role === 'switch') return 'switch';
    if (role === 'checkbox') return 'checkbox';
    if (role === 'radio' || role === 'radiogroup') return 'radio';
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    if (type === 'checkbox' || type === 'radio') return type;
    if (['date', 'datetime-local', 'time', 'month', 'week'].includes(type)) return 'date';
    if (type === 'number') return 'number';
    if (['email', 'tel', 'url', 'password', 'search'].includes(type)) return type;
    return 'input';
  }

  function describeField(el, order) {
    const visible = isVisible(el);
    const disabled = !!el.disabled || el.hasAttribute('disabled') || el.getAttribute('aria-disabled') === 'true';
    const ngRequired = el.getAttribute('ng-reflect-required');
    const required = !!el.required || el.hasAttribute('required') || el.getAttribute('aria-required') === 'true' ||
      ngRequired === 'true' || ngRequired === '';
    const field = {
      name: el.getAttribute('name') || el.getAttribute('formcontrolname') || el.id || '',
      label: cut(extractLabel(el), 120),
      role: fieldRole(el),
      visible: visible,
      disabled: disabled,
      required: required,
      order: order,
    };
    const value = el.value == null ? '' : String(el.value);
    if (value) field.current_value = cut(value, 80);
    const vexaId = el.getAttribute('data-vexa-id');
    if (vexaId !== null) field.data_vexa_id = vexaId;
    if (el.tagName === 'SELECT') {
      field.options = Array.from(el.options).slice(0, 50).map((option) => ({
        value: option.value,
        label: cut(trim(option.textContent), 80),
        selected: option.selected,
        disabled: option.disabled,
      }));
    }
    return field;
  }

  // A hidden or disabled empty field is taken to wait for the required
  // fields before it; the hints tell the agent to verify by re-scanning.
  function applyGating(fields) {
    const waitingOn = [];
    for (const field of fields) {
      const unfilled = !field.current_value;
      const open = field.visible && !field.disabled;
      if (!open && unfilled && waitingOn.length) field.gated_by = waitingOn.slice();
      if (field.required && unfilled && open) waitingOn.push(field.name || field.label || 'field_' + field.order);
    }
  }

  function findSubmit(form) {
    const buttonText = (el) => trim(el.textContent || el.value);
    let button = form.querySelector('button[type=submit], input[type=submit]');
    if (!button) {
      const pattern = /^(submit|search|apply|continue|next|go|get\s*(rates|quote|a\s*quote))/i;
      button = Array.from(form.querySelectorAll('button')).find((candidate) => {
        const text = buttonText(candidate);
        return text && pattern.test(text);
      }) || null;
    }
    if (!button) return null;
    return { label: cut(buttonText(button), 80), data_vexa_id: button.getAttribute('data-vexa-id') || '' };
  }

  const forms = Array.from(document.querySelectorAll('form'));
  const angular = forms.some((form) => form.querySelector('[formcontrolname], [formgroupname], [ng-reflect-form]'));
  const reactForms = forms.filter((form) =>
    Object.keys(form).some((key) => key.startsWith('__reactProps') || key.startsWith('__reactFiber')));
  const hookForm = reactForms.some((form) => form.querySelectorAll('input[name], select[name], textarea[name]').length >= 2);
  let framework = 'html5';
  let confidence = 'high';
  if (angular) {
    framework = 'angular_reactive';
  } else if (hookForm) {
    framework = 'react_hook_form';
    confidence = 'medium';
  } else if (reactForms.length) {
    framework = 'react_generic';
    confidence = 'low';
  }

  const rawFields = [];
  const schema = forms.map((form, i) => {
    const seen = new Set();
    const candidates = Array.from(form.querySelectorAll(FIELD_SELECTOR)).filter((el) => {
      if (seen.has(el)) return false;
      seen.add(el);
      return !(el.tagName === 'INPUT' && (el.getAttribute('type') || '').toLowerCase() === 'hidden');
    });
    const fields = candidates.map((el, order) => describeField(el, order));
    applyGating(fields);
    rawFields.push(...fields);
    const visibleCount = fields.filter((field) => field.visible && !field.disabled).length;
    return {
      form_id: form.id || form.getAttribute('name') || 'form_' + i,
      form_name: form.getAttribute('name') || '',
      field_count: fields.length,
      visible_field_count: visibleCount,
      hidden_field_count: fields.length - visibleCount,
      fields: fields,
      submit: findSubmit(form),
    };
  });

  let hint;
  if (!forms.length) {
    hint = 'No <form> tags found. Many React/Vue sites use <div>-based forms \u2014 use regular ' +
      '`scan { element: "input" }` instead.';
  } else if (framework === 'html5' || confidence === 'low') {
    hint = 'Framework ' + framework + ' (' + confidence + ' confidence) \u2014 schema is advisory; re-scan after ' +
      'each fill if gated_by is wrong.';
  } else {
    hint = 'Schema derived from ' + framework + '. Hidden/disabled fields may reveal after gated_by fields are ' +
      'filled; verify by re-scanning.';
  }
  return {
    framework_detected: framework,
    confidence: confidence,
    form_count: forms.length,
    form_schema: schema,
    raw_fields: rawFields,
    hint: hint,
  };
}
