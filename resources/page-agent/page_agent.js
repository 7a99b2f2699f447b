(() => {
  if (window.__vexaCDP) return true;

  const elementMap = new Map();
  let nextId = 1;

  const containerRoles = new Map([
    ['banner', 'banner'],
    ['navigation', 'navigation'],
    ['main', 'main'],
    ['contentinfo', 'footer'],
    ['complementary', 'aside'],
    ['search', 'search'],
    ['form', 'form'],
    ['region', 'region'],
  ]);
  const containerTags = new Map([
    ['HEADER', 'banner'],
    ['NAV', 'navigation'],
    ['MAIN', 'main'],
    ['FOOTER', 'footer'],
    ['ASIDE', 'aside'],
    ['SECTION', 'region'],
    ['FORM', 'form'],
    ['ARTICLE', 'article'],
  ]);

  const kindTools = {
    button: ['click_', 'click'],
    link: ['navigate_', 'navigate'],
    input: ['fill_', 'fill'],
    select: ['select_', 'select'],
    toggle: ['toggle_', 'toggle'],
    switch: ['toggle_', 'toggle'],
    radio_group: ['select_', 'select'],
    tab_group: ['switch_tab_', 'select_tab'],
  };

  const UTIL_PREFIXES = [
    'flex', 'grid', 'block', 'inline', 'hidden', 'relative', 'absolute', 'static', 'fixed',
    'w-', 'h-', 'min-', 'max-', 'p-', 'px-', 'py-', 'pt-', 'pb-', 'pl-', 'pr-',
    'm-', 'mx-', 'my-', 'mt-', 'mb-', 'ml-', 'mr-', 'gap-', 'space-', 'text-', 'font-', 'leading-', 'tracking-',
    'rounded', 'border', 'shadow', 'ring-', 'bg-', 'opacity-', 'z-', 'overflow-', 'whitespace-', 'truncate',
    'cursor-', 'select-', 'items-', 'justify-', 'self-', 'content-', 'place-', 'order-', 'col-', 'row-',
    'sui-', 'rs-', 'dwg-',
  ];

  const NAMED_FORM_FIELDS =
    'form input[name]:not([type="hidden"]):not([type="submit"]):not([type="button"]), ' +
    'form select[name], form textarea[name]';
  const HEADING_LABEL = 'h1, h2, h3, [role="heading"]';
  const CLICKABLE_FAMILY =
    'button, input, textarea, select, [role="button"], [role="link"], [role="menuitem"], [role="tab"], ' +
    '[role="option"], [role="checkbox"], [role="radio"], [role="switch"], [role="combobox"]';

  const collapse = (text) => String(text == null ? '' : text).replace(/\s+/g, ' ').trim();
  const shownText = (el) => el.innerText || el.textContent || '';

  // The state the native side reads between scans lives on the agent object.
  const agent = {};

  const slugify = (text) =>
    String(text == null ? '' : text)
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '_')
      .replace(/^_/, '')
      .replace(/_$/, '')
      .slice(0, 50);

  // Registry

  // What the previous scan tagged, and the id this scan gives each element
  // it registers, written once the walk is done.
  let previouslyTagged = [];
  const tagOf = new Map();

  function assignId(el) {
    const id = nextId++;
    elementMap.set(id, el);
    tagOf.set(el, String(id));
    return id;
  }

  // A repeated scan gives most elements the ids they had, and writing even
  // an unchanged value makes the browser revisit the element in its
  // accessibility tree and snapshot: only a different id is written, once
  // per element, and only the tags this scan did not give are removed.
  function writeTags() {
    for (const el of previouslyTagged) if (!tagOf.has(el)) el.removeAttribute('data-vexa-id');
    for (const [el, text] of tagOf) if (el.getAttribute('data-vexa-id') !== text) el.setAttribute('data-vexa-id', text);
    previouslyTagged = [];
    tagOf.clear();
  }

  function resetRegistry() {
    elementMap.clear();
    nextId = 1;
    agent._containerIdCounts = {};
    agent._containers = {};
    for (const el of agent._taggedContainerEls) delete el.__vexa_cid;
    agent._taggedContainerEls = [];
    tagOf.clear();
    previouslyTagged = Array.from(document.querySelectorAll('[data-vexa-id]'));
  }

  // Containers

  function containerRoleOf(el) {
    const role = el.getAttribute('role');
    if (role !== null && containerRoles.has(role)) return containerRoles.get(role);
    return containerTags.get(el.tagName) || null;
  }

  function containerLabel(el) {
    const aria = el.getAttribute('aria-label');
    if (aria) return aria;
    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      const text = labelledBy
        .split(/\s+/)
        .filter(Boolean)
        .map((id) => document.getElementById(id))
        .filter(Boolean)
        .map((node) => node.textContent)
        .join(' ')
        .trim();
      if (text) return text;
    }
    return el.getAttribute('id') || '';
  }

  function findContainer(el) {
    let node = el.parentElement;
    for (let hop = 0; hop < 10 && node; hop++, node = node.parentElement) {
      const role = containerRoleOf(node);
      if (!role) continue;
      if (node.__vexa_cid) return node.__vexa_cid;
      const label = containerLabel(node);
      // A label without ASCII letters or digits slugs to nothing; the role
      // stands in, so that every container has an id of its own.
      const base = slugify(label) || slugify(role);
      const counts = agent._containerIdCounts;
      let count = (counts[base] || 0) + 1;
      let id = count === 1 ? base : base + '_' + count;
      // A label may itself read like a counted id ("Filters 2").
      while (Object.prototype.hasOwnProperty.call(agent._containers, id)) {
        count++;
        id = base + '_' + count;
      }
      counts[base] = count;
      node.__vexa_cid = id;
      agent._containers[id] = { id, label: label || role, role };
      agent._taggedContainerEls.push(node);
      return id;
    }
    return null;
  }

  // Labels

  function cleanLabel(text) {
    if (!text) return '';
    let t = String(text);
    if (t.includes('{')) {
      t = t.replace(/[.#@][^\s{}]*\s*\{[^}]*\}/g, ' ').replace(/\{[^}]*\}/g, ' ');
    }
    t = collapse(t);
    if (!t) return '';
    if (t.includes('{') || /^[.#][\w-]+([.#:][\w-]+|\s+[.#][\w-]+)/.test(t)) return '';
    if (t.length > 3 && t.length % 2 === 0) {
      const half = t.length / 2;
      if (t.slice(0, half).toLowerCase() === t.slice(half).toLowerCase()) t = t.slice(0, half);
    }
    const doubled = t.match(/^(.{3,}?)\s?\1$/i);
    if (doubled) t = doubled[1];
    return t.trim().slice(0, 80);
  }

  function labelSource(el) {
    const aria = el.getAttribute('aria-label');
    if (aria) return aria;

    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      const parts = [];
      for (const id of labelledBy.split(/\s+/)) {
        const node = id ? document.getElementById(id) : null;
        const text = node ? shownText(node).trim() : '';
        if (text) parts.push(text);
      }
      if (parts.length) return parts.join(' ');
    }

    if (el.tagName === 'A') {
      const heading = el.querySelector(HEADING_LABEL) || (el.parentElement && el.parentElement.closest(HEADING_LABEL));
      if (heading) {
        const text = collapse(shownText(heading));
        if (text.length >= 1 && text.length <= 119) return text;
      }
    }

    let own = collapse(el.innerText);
    if (!own) own = collapse(el.textContent);
    if (own.length >= 1 && own.length <= 79) return own;

    if (el.title) return el.title;
    if (el.placeholder) return el.placeholder;

    if (el.id) {
      try {
        const forLabel = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
        const text = forLabel ? shownText(forLabel).trim() : '';
        if (text) return text;
      } catch (e) {}
    }

    const enclosing = el.closest('label');
    if (enclosing) {
      const text = shownText(enclosing).trim();
      if (text) return text;
    }
    return '';
  }

  const getLabel = (el) => cleanLabel(labelSource(el));

  function getContext(el) {
    const scope = el.closest('section, article, nav, header, footer, form, [role="region"]');
    const heading = scope && scope.querySelector('h1, h2, h3, h4, [role="heading"]');
    return heading ? heading.textContent.trim().slice(0, 60) : '';
  }

  // Visibility and the walkers

  function isVisible(el) {
    if (!el.offsetParent && !(el.style && el.style.position === 'fixed')) return false;
    const rect = el.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  }

  function isPageRegionTrap(el) {
    if (el.tagName !== 'MAIN' && el.tagName !== 'BODY' && el.tagName !== 'HTML') return false;
    const rect = el.getBoundingClientRect();
    const viewport = (window.innerWidth || 1) * (window.innerHeight || 1);
    return (rect.width * rect.height) / viewport > 0.4;
  }

  function computedStyle(el) {
    try {
      return getComputedStyle(el);
    } catch (e) {
      return null;
    }
  }

  const lowerAttr = (el, name) => (el.getAttribute(name) || '').toLowerCase();

  function collectElements(root) {
    const elements = [];
    const registered = new Set();

    function register(target, hintEl, kind, label, lead, tail) {
      const id = assignId(target);
      const container = findContainer(target);
      const d = { id, kind, label };
      Object.assign(d, lead);
      d.context = getContext(target);
      Object.assign(d, tail);
      if (container) d.container = container;
      const role = hintEl.getAttribute('role');
      d.tagName = hintEl.tagName.toLowerCase();
      d.roleAttr = role ? role : null;
      d.hasHref = hintEl.tagName === 'A' && !!hintEl.getAttribute('href');
      elements.push(d);
      registered.add(target);
    }

    // 1. Buttons
    for (const el of root.querySelectorAll('button, [role="button"], input[type="submit"], input[type="button"]')) {
      if (!isVisible(el) || isPageRegionTrap(el)) continue;
      const label = getLabel(el) || String(el.value == null ? '' : el.value).trim().slice(0, 80);
      if (!label) continue;
      const type = lowerAttr(el, 'type');
      const isSubmit =
        (el.tagName === 'INPUT' && type === 'submit') ||
        (el.tagName === 'BUTTON' && (type === 'submit' || (type === '' && !!el.closest('form'))));
      register(el, el, 'button', label, {}, isSubmit ? { isSubmit: true } : {});
    }

    // 2. Links
    for (const el of root.querySelectorAll('a[href]')) {
      if (!isVisible(el)) continue;
      let label = getLabel(el);
      if (!label) {
        const text = collapse(el.textContent).slice(0, 80);
        if (text.length >= 3) label = text;
      }
      if (!label) continue;
      const href = typeof el.href === 'string' ? el.href : el.getAttribute('href');
      register(el, el, 'link', label, { href }, {});
    }

    // 3. Inputs
    const inputSelector =
      'input:not([type="hidden"]):not([type="submit"]):not([type="button"]):not([type="checkbox"]):not([type="radio"]), textarea';
    for (const el of root.querySelectorAll(inputSelector)) {
      if (!isVisible(el)) continue;
      const label = getLabel(el) || el.placeholder || el.name || el.id;
      if (!label) continue;
      const tail = { inputType: el.type };
      const role = el.getAttribute('role');
      if (role) tail.role = role.toLowerCase();
      const autocomplete = lowerAttr(el, 'aria-autocomplete');
      if (autocomplete === 'list' || autocomplete === 'both') tail.hasAutocomplete = true;
      const popup = lowerAttr(el, 'aria-haspopup');
      if (popup && popup !== 'false') tail.hasPopup = true;
      register(el, el, 'input', label, {}, tail);
    }

    // 4. Selects, visible or not: custom dropdowns often drive a hidden one.
    for (const el of root.querySelectorAll('select')) {
      if (!el.isConnected) continue;
      let label = '';
      if (el.id) {
        try {
          const forLabel = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
          if (forLabel) label = forLabel.textContent.trim().slice(0, 80);
        } catch (e) {}
      }
      if (!label) label = (el.getAttribute('aria-label') || '').trim().slice(0, 80);
      if (!label) label = el.name || el.id || 'select';
      const options = [];
      for (const option of el.options) {
        const text = option.text || option.value;
        if (text) options.push(text);
      }
      register(el, el, 'select', label, { options }, {});
    }

    // 5. Toggles; a hidden native check box counts through its visible wrapper.
    const takenToggles = new Set();
    const toggleSelector =
      'input[type="checkbox"], input[type="radio"], [role="switch"], [role="checkbox"], [role="radio"], [aria-checked]';
    for (const el of root.querySelectorAll(toggleSelector)) {
      let target = el;
      if (el.tagName === 'INPUT' && !isVisible(el)) {
        let node = el.parentElement;
        for (let hop = 0; hop < 3 && node; hop++, node = node.parentElement) {
          if (isVisible(node) && node.children.length <= 5) {
            target = node;
            break;
          }
        }
      }
      if (!isVisible(target) || takenToggles.has(target)) continue;
      const label = getLabel(target) || getLabel(el);
      if (!label) continue;
      takenToggles.add(target);
      const role = target.getAttribute('role') || el.getAttribute('role');
      let kind = 'toggle';
      if (role === 'radio' || el.type === 'radio') kind = 'radio_group';
      else if (role === 'switch') kind = 'switch';
      register(target, el, kind, label, {}, {});
    }

    // 6. Tab groups
    for (const el of root.querySelectorAll('[role="tablist"]')) {
      if (!isVisible(el)) continue;
      const label = getLabel(el) || 'tabs';
      const options = [];
      for (const tab of el.querySelectorAll('[role="tab"]')) {
        const text = tab.textContent.trim();
        if (text) options.push(text);
      }
      if (!options.length) continue;
      register(el, el, 'tab_group', label, { options }, {});
    }

    // 7. Role-bearing elements
    const skippedTags = new Set(['BUTTON', 'A', 'INPUT', 'TEXTAREA', 'SELECT']);
    for (const el of root.querySelectorAll('[role], [tabindex], [contenteditable="true"]')) {
      if (registered.has(el) || skippedTags.has(el.tagName)) continue;
      if (!isVisible(el) || isPageRegionTrap(el)) continue;
      const role = el.getAttribute('role');
      let kind = null;
      if (role === 'link') kind = 'link';
      else if (role === 'menuitem' || role === 'option' || role === 'tab') kind = 'button';
      else if (role === 'textbox' || role === 'searchbox' || role === 'combobox') kind = 'input';
      else {
        const style = computedStyle(el);
        if (!style) continue;
        if (style.cursor === 'pointer') kind = 'button';
        else if (el.hasAttribute('tabindex')) kind = 'button';
        else if (el.getAttribute('contenteditable') === 'true') kind = 'input';
        else continue;
      }
      const label = getLabel(el);
      if (!label) continue;
      register(el, el, kind, label, {}, role !== null ? { role } : {});
    }

    // 8. Plain elements that frameworks make clickable; the outermost wins.
    const signals = new Map();
    const showsClickSignal = (el) => {
      let known = signals.get(el);
      if (known === undefined) {
        known = false;
        if (el.hasAttribute('onclick') || (el.tabIndex >= 0 && el.hasAttribute('tabindex'))) known = true;
        else {
          const style = computedStyle(el);
          known = !!style && style.cursor === 'pointer';
        }
        signals.set(el, known);
      }
      return known;
    };
    for (const el of root.querySelectorAll('div, span, a:not([href])')) {
      if (registered.has(el)) continue;
      if (el.closest(CLICKABLE_FAMILY)) continue;
      if (el.tagName !== 'A' && el.closest('a[href]')) continue;
      if (!isVisible(el) || !showsClickSignal(el)) continue;
      let outer = false;
      let node = el.parentElement;
      for (let hop = 0; hop < 6 && node && node !== root; hop++, node = node.parentElement) {
        if (showsClickSignal(node)) {
          outer = true;
          break;
        }
      }
      if (outer) continue;
      const label = getLabel(el);
      if (label.length < 2 || label.length > 40) continue;
      register(el, el, el.tagName === 'A' ? 'link' : 'button', label, {}, {});
    }

    return elements;
  }

  // Collapsed sections, dialogs and counts

  function expandFormSections() {
    try {
      const fields = document.querySelectorAll(NAMED_FORM_FIELDS);
      if (!fields.length) return;
      const collapsed = new Set();
      for (const field of fields) {
        let node = field.parentElement;
        for (let hop = 0; hop < 20 && node; hop++, node = node.parentElement) {
          const closedDetails = node.tagName === 'DETAILS' && !node.open;
          if (closedDetails || node.classList.contains('_closed') || node.getAttribute('data-state-collapsible') === 'closed')
            collapsed.add(node);
        }
      }
      for (const node of collapsed) {
        try {
          if (node.tagName === 'DETAILS') {
            node.open = true;
            continue;
          }
          const trigger = node.querySelector(
            '.admin__collapsible-title, [data-role="trigger"], [data-role="collapsible"] > [role="button"], .fieldset-wrapper-title');
          if (trigger) trigger.click();
        } catch (e) {}
      }
    } catch (e) {}
  }

  function stackingValue(style) {
    const z = Number(style && style.zIndex);
    return Number.isFinite(z) ? z : 0;
  }

  function detectActiveModal() {
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    if (!vw || !vh) return null;
    const viewport = vw * vh;
    const clippedShare = (rect) => {
      const w = Math.max(0, Math.min(rect.right, vw) - Math.max(rect.left, 0));
      const h = Math.max(0, Math.min(rect.bottom, vh) - Math.max(rect.top, 0));
      return (w * h) / viewport;
    };
    const hasLayout = (el) => {
      const rect = el.getBoundingClientRect();
      if (rect.width < 1 || rect.height < 1) return false;
      const style = computedStyle(el);
      return !style || style.display !== 'none';
    };

    const candidates = [];
    for (const el of document.querySelectorAll('dialog[open]')) {
      if (hasLayout(el)) candidates.push({ el, z: 1e9 });
    }
    for (const el of document.querySelectorAll('[aria-modal="true"], [role="dialog"], [role="alertdialog"]')) {
      if (!hasLayout(el)) continue;
      if (el.getAttribute('aria-modal') !== 'true' && clippedShare(el.getBoundingClientRect()) < 0.25) continue;
      candidates.push({ el, z: stackingValue(computedStyle(el)) });
    }
    if (document.body) {
      for (const el of document.body.querySelectorAll('div, section, aside')) {
        if (el.offsetWidth < 0.6 * vw || el.offsetHeight < 0.4 * vh) continue;
        const style = computedStyle(el);
        if (!style || (style.position !== 'fixed' && style.position !== 'absolute')) continue;
        const z = stackingValue(style);
        if (z < 100 || style.display === 'none' || style.visibility === 'hidden') continue;
        if (clippedShare(el.getBoundingClientRect()) < 0.5) continue;
        // A dimming backdrop holds nothing to operate.
        if (!el.querySelector('button, a, input, textarea, select, [role="button"]')) continue;
        candidates.push({ el, z });
      }
    }

    let best = null;
    for (const candidate of candidates) if (!best || candidate.z > best.z) best = candidate;
    return best ? best.el : null;
  }

  function modalRecord(el) {
    let label = el.getAttribute('aria-label') || '';
    if (!label) {
      const labelledBy = el.getAttribute('aria-labelledby');
      if (labelledBy) {
        label = labelledBy
          .split(/\s+/)
          .filter(Boolean)
          .map((id) => document.getElementById(id))
          .filter(Boolean)
          .map((node) => node.textContent)
          .join(' ');
      }
    }
    if (!collapse(label)) {
      const heading = el.querySelector(HEADING_LABEL);
      label = heading ? heading.textContent : '';
    }
    label = collapse(label).slice(0, 120);
    return { label: label || '(unlabeled modal)', role: el.getAttribute('role') || el.tagName.toLowerCase() };
  }

  function findCards() {
    const cards = Array.from(document.querySelectorAll(
      '[data-component-type="s-search-result"], [data-testid*="product-card"], [data-test*="product-card"], ' +
      '[data-testid*="result-card"], [data-cy*="result"]'));
    if (cards.length >= 4) return cards;
    // Every child's rectangle forces a layout, hence the caps.
    const lists = document.querySelectorAll('[role="list"], ul');
    for (let i = 0; i < lists.length && i < 40 && cards.length < 20; i++) {
      const items = Array.from(lists[i].children).filter(
        (child) => child.tagName === 'LI' || child.getAttribute('role') === 'listitem');
      if (items.length < 6) continue;
      for (let j = 0; j < items.length && j < 200 && cards.length < 20; j++) {
        const item = items[j];
        if (item.getBoundingClientRect().height > 120 && item.querySelector('a, button, [role="button"]'))
          cards.push(item);
      }
    }
    return cards;
  }

  function hydrationCounts(tools) {
    const cards = findCards();
    let inDom = 0;
    let tagged = 0;
    for (const card of cards) {
      inDom += card.querySelectorAll('button, [role="button"], a[href]').length;
      tagged += card.querySelectorAll('[data-vexa-id]').length;
    }
    return {
      form_fields_in_dom: document.querySelectorAll(NAMED_FORM_FIELDS).length,
      fill_tool_count: tools.filter((t) => t.name.startsWith('fill_') || t.name.startsWith('select_')).length,
      result_card_count: cards.length,
      card_interactives_in_dom: inDom,
      card_interactives_tagged: tagged,
    };
  }

  function containerSummaries(elements) {
    const members = new Map();
    for (const d of elements) {
      if (!d.container) continue;
      if (!members.has(d.container)) members.set(d.container, []);
      members.get(d.container).push(d.label);
    }
    return agent._taggedContainerEls.map((el) => {
      const record = agent._containers[el.__vexa_cid];
      const labels = members.get(record.id) || [];
      let description = labels.slice(0, 4).join(', ');
      if (labels.length > 4) description += ', ... (+' + (labels.length - 4) + ' more)';
      return { id: record.id, label: record.label, role: record.role, tool_count: labels.length, description };
    });
  }

  // Tool names, descriptions and signatures

  function looksMashed(text) {
    if (/[₹$€£]/.test(text)) return true;
    if (/\b\d{1,3}\s*%\s*off\b/i.test(text) || /\b\d+\s*min(s|utes)?\b/i.test(text)) return true;
    return (text.match(/\d/g) || []).length > 5;
  }

  function cleanText(text) {
    const t = collapse(text);
    if (t.length < 3 || t.length > 80 || looksMashed(t)) return '';
    return t;
  }

  // Cards repeat: many elements climb to the same ancestors, and each
  // element asks twice (for its name and for its description).
  let rowMemo = null;
  function newRowMemo() {
    return { contexts: new Map(), headings: new Map(), images: new Map() };
  }
  function memoQuery(cache, node, selector) {
    let found = cache.get(node);
    if (!found) {
      found = Array.from(node.querySelectorAll(selector));
      cache.set(node, found);
    }
    return found;
  }

  function findRowContext(el) {
    if (rowMemo.contexts.has(el)) return rowMemo.contexts.get(el);
    const context = rowContextOf(el);
    rowMemo.contexts.set(el, context);
    return context;
  }

  function rowContextOf(el) {
    // A card's own link tells cards apart better than a heading they all share.
    try {
      const link = el.closest('a[href]');
      const raw = link ? link.getAttribute('href') : '';
      if (raw && raw !== '#' && !raw.startsWith('javascript:')) {
        const url = new URL(raw, location.origin);
        if (url.pathname !== location.pathname) {
          const pieces = url.pathname.split('/').filter((p) => p && p !== 'index.html');
          const last = pieces[pieces.length - 1];
          if (last && last.length <= 40 && /[A-Za-z]{3}/.test(last)) return last.replace(/[-_]+/g, ' ');
        }
      }
    } catch (e) {}

    let node = el.parentElement;
    for (let hop = 0; hop < 8 && node; hop++, node = node.parentElement) {
      const aria = cleanText(node.getAttribute('aria-label'));
      if (aria) return aria;
      for (const heading of memoQuery(rowMemo.headings, node, 'h1, h2, h3, h4, h5, h6, [role="heading"]')) {
        if (heading === el || heading.contains(el)) continue;
        const text = cleanText(heading.textContent);
        if (text) return text;
      }
      for (const img of memoQuery(rowMemo.images, node, 'img[alt]')) {
        const text = cleanText(img.getAttribute('alt'));
        if (text) return text;
      }
      for (const name of ['data-product-name', 'data-title', 'data-testid', 'data-asin', 'data-component-type', 'data-id']) {
        const text = cleanText(node.getAttribute(name));
        if (text) return text;
      }
    }
    return '';
  }

  function nameTools(elements) {
    const toolMap = new Map();
    const takenByOther = (name, id) => toolMap.has(name) && toolMap.get(name).elementId !== id;
    for (const d of elements) {
      const [prefix, action] = kindTools[d.kind];
      let name = prefix + (slugify(d.label) || 'element_' + d.id);
      if (takenByOther(name, d.id)) {
        const contextSlug = slugify(findRowContext(elementMap.get(d.id)));
        if (contextSlug) {
          const candidate = (name + '_' + contextSlug).slice(0, 80);
          if (!takenByOther(candidate, d.id)) name = candidate;
        }
      }
      if (takenByOther(name, d.id)) {
        for (let n = 2; n <= 99; n++) {
          if (!takenByOther(name + '_' + n, d.id)) {
            name = name + '_' + n;
            break;
          }
        }
      }
      toolMap.set(name, { elementId: d.id, action });
    }
    return toolMap;
  }

  const isUtilityToken = (word) =>
    word.length < 2 ||
    UTIL_PREFIXES.some((entry) => {
      if (!entry.endsWith('-')) return word === entry;
      const stem = entry.slice(0, -1);
      return word === stem || word.startsWith(stem);
    });

  function segmentIsBuildHash(segment) {
    if (segment.length < 4) return false;
    if (/\d/.test(segment) && /[A-Za-z]/.test(segment)) return true;
    if (segment.length > 6) return false;
    const upper = (segment.match(/[A-Z]/g) || []).length;
    const lower = (segment.match(/[a-z]/g) || []).length;
    if (!upper || !lower) return false;
    return /^[a-z]/.test(segment) || upper > (upper + lower) / 2;
  }

  function stripHashSuffix(token) {
    let t = token;
    for (;;) {
      let at = -1;
      let width = 0;
      for (let i = 0; i < t.length; i++) {
        if (t.startsWith('--', i) || t.startsWith('__', i)) {
          at = i;
          width = 2;
          i++;
        } else if (t[i] === '_') {
          at = i;
          width = 1;
        }
      }
      if (at < 0) return t;
      const after = t.slice(at + width);
      if (!after || !segmentIsBuildHash(after)) return t;
      t = t.slice(0, at);
    }
  }

  function tokenizeClass(classText) {
    const words = [];
    for (const token of String(classText || '').split(/\s+/)) {
      if (!token) continue;
      const spaced = stripHashSuffix(token)
        .replace(/([a-z])([A-Z])/g, '$1 $2')
        .replace(/[-_]+/g, ' ')
        .toLowerCase();
      for (const word of spaced.split(/\s+/)) if (word.length >= 2 && !isUtilityToken(word)) words.push(word);
    }
    return words;
  }

  function dataTokensFromAttrs(el) {
    const words = [];
    for (const attr of el.attributes) {
      if (!attr.name.startsWith('data-') || attr.name === 'data-vexa-id') continue;
      const value = attr.value.toLowerCase();
      if (!value) continue;
      for (const word of value.slice(0, 40).replace(/[-_]+/g, ' ').split(/\s+/)) if (word.length >= 2) words.push(word);
    }
    return words;
  }

  function buildSignature(el, description, kind) {
    const self = ('role=' + kind + ' label=' + description).trim();
    const hops = [];
    let node = el.parentElement;
    for (let hop = 0; hop < 8 && node; hop++, node = node.parentElement) {
      const words = [node.tagName.toLowerCase()];
      const role = node.getAttribute('role');
      if (role) words.push(role);
      const aria = node.getAttribute('aria-label');
      if (aria !== null && aria.length < 60 && aria.trim()) words.push(aria.trim());
      const classText = typeof node.className === 'string' ? node.className : (node.className && node.className.baseVal) || '';
      words.push(...tokenizeClass(classText).slice(0, 4));
      words.push(...dataTokensFromAttrs(node).slice(0, 3));
      if (words.length > 1) hops.push(words.join(' '));
      if (node.tagName === 'BODY') break;
    }
    const signature = hops.length ? self + ' · ' + hops.join(' ← ') : self;
    return signature.slice(0, 400);
  }

  function toolEntries(elements, toolMap) {
    const labelCounts = new Map();
    for (const tool of toolMap.values()) {
      const label = elements[tool.elementId - 1].label;
      labelCounts.set(label, (labelCounts.get(label) || 0) + 1);
    }
    const tools = [];
    for (const [name, tool] of toolMap) {
      const d = elements[tool.elementId - 1];
      const el = elementMap.get(tool.elementId);
      let description = d.label;
      if (d.label && labelCounts.get(d.label) > 1) {
        try {
          const context = findRowContext(el);
          if (context) description = (d.label + ' — ' + context).slice(0, 120);
        } catch (e) {}
      }
      let signature = 'role=' + d.kind + ' label=' + description;
      try {
        if (el && el.isConnected) signature = buildSignature(el, description, d.kind);
      } catch (e) {}
      tools.push({ name, elementId: tool.elementId, action: tool.action, description, signature });
    }
    return tools;
  }

  // Grids and tabs

  function cellText(cell) {
    const text = collapse(shownText(cell));
    return text.length > 80 ? text.slice(0, 80) + '…' : text;
  }

  function extractGrids(scope) {
    const selectors = ['table', '[role="grid"]', '[role="table"]', '[data-role="grid"]', '.admin__data-grid-wrap', '.ui-grid'];
    const seen = [];
    const grids = [];
    for (const selector of selectors) {
      for (const grid of scope.querySelectorAll(selector)) {
        if (seen.some((s) => s === grid || s.contains(grid) || grid.contains(s))) continue;
        seen.push(grid);
        if (!isVisible(grid)) continue;

        const headerOf = (cell, i) => cellText(cell) || 'col_' + (i + 1);
        let headers = Array.from(grid.querySelectorAll('thead th, [role="columnheader"]'), headerOf);
        if (!headers.length) {
          const firstRow = grid.querySelector('tr, [role="row"]');
          headers = firstRow
            ? Array.from(firstRow.querySelectorAll('th, td, [role="cell"], [role="gridcell"]'), headerOf)
            : [];
        }

        let bodyRows = Array.from(grid.querySelectorAll('tbody tr, [role="rowgroup"] [role="row"]'));
        if (!bodyRows.length) {
          bodyRows = Array.from(grid.querySelectorAll('tr, [role="row"]'));
          if (!grid.querySelector('thead')) bodyRows = bodyRows.slice(1);
        }

        const rows = [];
        for (const row of bodyRows.slice(0, 50)) {
          const cells = row.querySelectorAll('td, [role="cell"], [role="gridcell"]');
          if (!cells.length) continue;
          const record = {};
          cells.forEach((cell, i) => {
            const text = cellText(cell);
            if (text) record[headers[i] || 'col_' + (i + 1)] = text;
          });
          rows.push(record);
        }
        if (!bodyRows.length && !headers.length) continue;
        grids.push({
          selector,
          container_id: grid.__vexa_cid || null,
          headers,
          row_count: bodyRows.length,
          truncated: bodyRows.length > 50,
          rows,
        });
      }
    }
    return grids;
  }

  function extractTabs(scope) {
    const tabs = [];
    const listed = new Set();
    let groupNumber = 0;
    const addTab = (el, group, active) => {
      if (listed.has(el)) return;
      const name = collapse(shownText(el));
      if (!name || name.length > 80) return;
      listed.add(el);
      tabs.push({ name, active, group });
    };
    const hasClass = (el, name) => !!el && el.classList.contains(name);

    for (const list of scope.querySelectorAll('[role="tablist"]')) {
      const group = 'tablist_' + ++groupNumber;
      for (const tab of list.querySelectorAll('[role="tab"]')) addTab(tab, group, tab.getAttribute('aria-selected') === 'true');
    }
    for (const nav of scope.querySelectorAll('.admin__page-nav')) {
      const group = 'admin_nav_' + ++groupNumber;
      for (const link of nav.querySelectorAll('.admin__page-nav-link'))
        addTab(link, group, hasClass(link.closest('.admin__page-nav-item'), '_active'));
    }
    if (!tabs.length) {
      const group = 'collapsible_' + ++groupNumber;
      for (const title of scope.querySelectorAll('strong.admin__collapsible-title, .admin__collapsible-title')) {
        const block = title.closest('[data-role="collapsible"], .admin__collapsible-block-wrapper, [data-index]');
        addTab(title, group, !!block && (hasClass(block, '_show') || block.getAttribute('data-state-collapsible') === 'opened'));
      }
    }
    for (const nav of scope.querySelectorAll('.nav-tabs, [data-role="tabs"]')) {
      const group = 'nav_tabs_' + ++groupNumber;
      for (const link of nav.querySelectorAll('a')) addTab(link, group, hasClass(link.closest('li'), 'active') || hasClass(link, 'active'));
    }
    return tabs;
  }

  // Commands

  const KEYS = {
    Enter: ['Enter', 'Enter', 13],
    Tab: ['Tab', 'Tab', 9],
    Escape: ['Escape', 'Escape', 27],
    ArrowDown: ['ArrowDown', 'ArrowDown', 40],
    ArrowUp: ['ArrowUp', 'ArrowUp', 38],
    Backspace: ['Backspace', 'Backspace', 8],
    Space: [' ', 'Space', 32],
  };
  const CLICK_EVENTS = [
    [PointerEvent, 'pointerover'],
    [PointerEvent, 'pointerenter'],
    [PointerEvent, 'pointerdown'],
    [MouseEvent, 'mousedown'],
    [PointerEvent, 'pointerup'],
    [MouseEvent, 'mouseup'],
    [MouseEvent, 'click'],
  ];
  const EDITABLE_INSIDE =
    'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), [contenteditable=""], [contenteditable="true"]';

  // One click per element, however its handlers route the event: a dispatched
  // click that reaches a button, a link or a box already runs what a click
  // does there (a second, native one would submit, follow or flip again). The
  // native click() stands in only where the dispatched one never reached it.
  function simulateClick(el) {
    el.scrollIntoView({ block: 'nearest' });
    const rect = el.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    const targets = [el];
    // Frameworks often lay a clickable overlay over the native control.
    try {
      const top = document.elementFromPoint(x, y);
      if (top && top !== el && !el.contains(top) && !top.contains(el) && getComputedStyle(top).cursor === 'pointer')
        targets.push(top);
    } catch (e) {}
    let reached = false;
    const note = () => {
      reached = true;
    };
    el.addEventListener('click', note);
    try {
      for (const target of targets)
        for (const [EventClass, type] of CLICK_EVENTS)
          target.dispatchEvent(
            new EventClass(type, {
              bubbles: true,
              cancelable: true,
              clientX: x,
              clientY: y,
              button: 0,
              view: window,
              pointerType: 'mouse',
              pointerId: 1,
            }),
          );
    } catch (e) {}
    try {
      if (!reached) el.click();
    } catch (e) {}
    el.removeEventListener('click', note);
    if (reached) return;
    for (let node = el.parentElement; node && node.tagName !== 'BODY'; node = node.parentElement) {
      if (
        node.tagName === 'A' ||
        node.tagName === 'BUTTON' ||
        node.getAttribute('type') === 'submit' ||
        node.onclick ||
        node.getAttribute('role') === 'button'
      ) {
        try {
          node.click();
        } catch (e) {}
        break;
      }
    }
  }

  const isTextField = (el) => el.tagName === 'INPUT' || el.tagName === 'TEXTAREA';

  function typeCharacters(el, text) {
    for (const ch of Array.from(String(text))) {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true }));
      el.value += ch;
      el.dispatchEvent(new InputEvent('input', { data: ch, inputType: 'insertText', bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true }));
    }
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function clearField(el) {
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function setNativeValue(el, proto, value) {
    const descriptor = Object.getOwnPropertyDescriptor(proto, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, value);
    else el.value = value;
  }

  const normalised = (text) => String(text).toLowerCase().replace(/\s+/g, ' ').trim();

  function selectOption(el, args) {
    const raw = args.text != null ? args.text : args.value;
    const wanted = raw == null ? '' : String(raw).trim();
    if (!wanted) return { error: 'select requires text or value' };
    const options = Array.from(el.options);
    const norm = normalised(wanted);
    const option =
      options.find((o) => o.value === wanted) ||
      options.find((o) => o.text.trim() === wanted) ||
      options.find((o) => normalised(o.text) === norm) ||
      options.find((o) => normalised(o.text).includes(norm));
    if (!option) return { error: 'No option matching "' + wanted + '"' };
    setNativeValue(el, HTMLSelectElement.prototype, option.value);
    el.selectedIndex = option.index;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { status: 'selected', label: getLabel(el), value: option.text };
  }

  function executeCommand(elementId, action, args) {
    const el = elementMap.get(elementId);
    if (!el) return { error: 'Element not found' };
    // A disabled control is one the page has said may not be used yet: no
    // command runs its handlers behind the page's back.
    const control = el.closest('button, input, select, textarea, option, optgroup');
    if (control && control.matches(':disabled')) {
      const label = getLabel(control);
      const element = control.tagName.toLowerCase() + (label ? ' "' + label + '"' : '');
      return { error: 'Element is disabled', disabled: true, label, element };
    }
    args = args || {};
    switch (action) {
      case 'navigate': {
        const href = el.getAttribute('href');
        const text = href == null ? '' : String(href);
        // A popup blocker swallows a synthetic click on a new-window link.
        if (
          el.tagName === 'A' &&
          (el.target === '_blank' || el.target === '_new') &&
          text &&
          !text.toLowerCase().startsWith('javascript:')
        )
          el.target = '_self';
        simulateClick(el);
        return { status: 'navigated', href: el.href || '', label: getLabel(el) };
      }
      case 'fill': {
        const value = args.value == null ? '' : String(args.value);
        simulateClick(el);
        el.focus();
        if (isTextField(el)) {
          clearField(el);
          typeCharacters(el, value);
        } else if (el.isContentEditable) {
          document.execCommand('selectAll');
          document.execCommand('insertText', false, value);
        }
        return { status: 'filled', label: getLabel(el), value: args.value };
      }
      case 'select':
        if (el.tagName === 'SELECT') return selectOption(el, args);
        el.click();
        return { status: 'clicked', label: getLabel(el) };
      case 'slide':
        setNativeValue(el, HTMLInputElement.prototype, args.value == null ? '0' : String(args.value));
        el.dispatchEvent(new Event('input', { bubbles: true }));
        return { status: 'slid', label: getLabel(el), value: args.value };
      case 'select_tab': {
        const tab = Array.from(el.querySelectorAll('[role="tab"]')).find((t) => t.textContent.trim() === args.tab);
        if (!tab) return { error: 'Tab "' + args.tab + '" not found' };
        tab.click();
        return { status: 'tab_selected', tab: args.tab };
      }
      case 'toggle':
        simulateClick(el);
        return { status: 'toggled', label: getLabel(el) };
      default:
        simulateClick(el);
        return { status: 'clicked', label: getLabel(el) };
    }
  }

  function typeKeys(text, selector, clear) {
    let target;
    if (selector) {
      target = document.querySelector(selector);
      if (!target) return { error: 'No element matching "' + selector + '"' };
    } else {
      target = document.activeElement;
      if (!target) return { error: 'No target element' };
    }
    // Widgets wrap the real field in a styled DIV.
    if (!isTextField(target) && !target.isContentEditable) target = target.querySelector(EDITABLE_INSIDE) || target;
    const value = text == null ? '' : String(text);
    target.focus();
    simulateClick(target);
    if (isTextField(target)) {
      if (clear !== false) clearField(target);
      typeCharacters(target, value);
    } else if (target.isContentEditable) {
      if (clear !== false) document.execCommand('selectAll');
      document.execCommand('insertText', false, value);
    }
    return { status: 'typed', length: value.length };
  }

  function pressKey(key, shift) {
    const [keyValue, code, keyCode] = KEYS[key] || [key, key, 0];
    const target = document.activeElement || document.body;
    const fields = { key: keyValue, code, keyCode, bubbles: true, cancelable: true, shiftKey: !!shift };
    const proceeded = target.dispatchEvent(new KeyboardEvent('keydown', fields));
    target.dispatchEvent(new KeyboardEvent('keypress', fields));
    target.dispatchEvent(new KeyboardEvent('keyup', fields));
    let submitted = false;
    // A synthetic Enter submits no form by itself.
    if (key === 'Enter' && !shift && proceeded) {
      let form = target.closest ? target.closest('form') : null;
      if (!form) {
        const shown = Array.from(document.forms).filter((f) => f.offsetParent);
        form =
          shown.find((f) => f.querySelector('input[type=search], input[type=text], textarea, input:not([type])')) ||
          shown[0] ||
          null;
      }
      if (form) {
        try {
          if (form.requestSubmit) form.requestSubmit();
          else form.submit();
          submitted = true;
        } catch (e) {
          submitted = false;
        }
      }
    }
    return { status: 'pressed', key, submitted };
  }

  // Grid rows and tabs by their visible text

  const rowCellText = (cell) => collapse(cell.innerText || cell.textContent);

  function gridScope(selector) {
    const used = selector || 'table, [role="grid"], [role="table"]';
    const containers = Array.from(document.querySelectorAll(used));
    if (!containers.length) return { error: 'No grid matching selector: ' + used };
    return {
      grids: containers.map((grid) => {
        const headers = Array.from(
          grid.querySelectorAll('thead th, [role="columnheader"]'),
          (cell, i) => rowCellText(cell) || 'col_' + (i + 1),
        );
        let rows = Array.from(grid.querySelectorAll('tbody tr, [role="rowgroup"] [role="row"]'));
        if (!rows.length) {
          rows = Array.from(grid.querySelectorAll('tr, [role="row"]'));
          if (!grid.querySelector('thead')) rows = rows.slice(1);
        }
        return { headers, rows };
      }),
    };
  }

  function rowCells(row, headers) {
    const cells = Array.from(row.querySelectorAll('td, [role="cell"], [role="gridcell"]'));
    const map = {};
    cells.forEach((cell, i) => {
      map[headers[i] || 'col_' + (i + 1)] = rowCellText(cell);
    });
    return { cells, map };
  }

  function rowMatches(map, match) {
    for (const key of Object.keys(match || {})) {
      const value = (map[key] || '').toLowerCase();
      if (!value || !value.includes(match[key].toLowerCase())) return false;
    }
    return true;
  }

  function clickRow(selector, match, column, index) {
    const scope = gridScope(selector);
    if (scope.error) return scope;
    const byIndex = typeof index === 'number' && index > 0 && !Object.keys(match || {}).length;
    for (const { headers, rows } of scope.grids) {
      let row = null;
      let cells = null;
      if (byIndex) {
        if (rows.length < index) continue;
        row = rows[index - 1];
        cells = rowCells(row, headers);
      } else {
        for (const candidate of rows) {
          const found = rowCells(candidate, headers);
          if (found.cells.length && rowMatches(found.map, match)) {
            row = candidate;
            cells = found;
            break;
          }
        }
        if (!row) continue;
      }
      let target = null;
      const position = column != null ? headers.indexOf(column) : -1;
      if (position >= 0 && cells.cells[position]) {
        const cell = cells.cells[position];
        target = cell.querySelector('a, button') || cell;
      }
      target = target || row.querySelector('a[href], button') || row;
      target.scrollIntoView({ block: 'center' });
      target.click();
      const text = rowCellText(target);
      const result = {
        status: 'clicked',
        matched_row: cells.map,
        target: target.tagName.toLowerCase() + (text ? ': ' + text.slice(0, 60) : ''),
        url: location.href,
      };
      if (byIndex) result.index = index;
      return result;
    }
    return { status: 'not_found', match, url: location.href };
  }

  function selectRows(selector, match, checked) {
    const want = checked !== false;
    const scope = gridScope(selector);
    if (scope.error) return scope;
    let clicked = 0;
    let already = 0;
    const rows = [];
    for (const { headers, rows: bodyRows } of scope.grids) {
      for (const row of bodyRows) {
        const found = rowCells(row, headers);
        if (!found.cells.length || !rowMatches(found.map, match)) continue;
        const box = row.querySelector('input[type="checkbox"]');
        if (!box) continue;
        if (box.checked === want) {
          already++;
          continue;
        }
        try {
          box.click();
        } catch (e) {
          continue;
        }
        clicked++;
        if (rows.length < 20) rows.push(found.map);
      }
      // A table that several selectors match is processed once.
      if (clicked + already > 0) break;
    }
    return {
      status: clicked + already > 0 ? 'ok' : 'not_found',
      matched_count: clicked + already,
      clicked,
      already,
      rows,
    };
  }

  function switchTab(name) {
    if (!name) return { error: 'switchTab requires name' };
    const wanted = String(name).toLowerCase();
    const candidates = [];
    for (const selector of [
      '[role="tab"]',
      '.admin__page-nav-link',
      'strong.admin__collapsible-title, .admin__collapsible-title',
      '.nav-tabs a, [data-role="tabs"] a',
    ])
      for (const el of document.querySelectorAll(selector)) {
        const text = rowCellText(el);
        if (text && text.toLowerCase().includes(wanted)) candidates.push({ el, text });
      }
    if (!candidates.length) return { status: 'not_found', name };
    const picked = candidates.find((c) => c.text.toLowerCase() === wanted) || candidates[0];
    picked.el.scrollIntoView({ block: 'center' });
    picked.el.click();
    return { status: 'switched', name: picked.text, url: location.href };
  }

  // The scan

  function scan() {
    resetRegistry();
    expandFormSections();
    const modal = detectActiveModal();
    const root = modal || document.body;
    const scope = modal || document;
    if (!root) {
      writeTags();
      return { elements: [], containers: [], tools: [], content: '', url: location.href, title: document.title };
    }

    rowMemo = newRowMemo();
    const elements = collectElements(root);
    writeTags();
    const containers = containerSummaries(elements);
    const tools = toolEntries(elements, nameTools(elements));
    const grids = extractGrids(scope);
    const tabs = extractTabs(scope);
    rowMemo = null;
    return Object.assign({ elements, containers, tools, grids, tabs }, hydrationCounts(tools), {
      modal_active: !!modal,
      modal: modal ? modalRecord(modal) : null,
      url: location.href,
      title: document.title,
    });
  }

  agent.scan = scan;
  agent.executeCommand = executeCommand;
  agent.typeKeys = typeKeys;
  agent.pressKey = pressKey;
  agent.clickRow = clickRow;
  agent.switchTab = switchTab;
  agent.selectRows = selectRows;
  agent._elementMap = elementMap;
  agent._containerIdCounts = {};
  agent._containers = {};
  agent._taggedContainerEls = [];
  window.__vexaCDP = agent;
  return true;
})()
