// The entries of the open pop-up option list, from the first widget family
// whose selector matches anything.
(function listOptions() {
  var selectors = ['li[role=option]', '[role=listbox] li', '.p-autocomplete-item', '.p-autocomplete-panel li',
    '.ui-autocomplete-list-item', '.ui-autocomplete-panel li', '.MuiAutocomplete-option', '.MuiAutocomplete-listbox li',
    '[class*=autocomplete] li', '[class*=dropdown] li[role=option]', '.ant-select-item-option', 'mat-option',
    '[data-option]', 'ul[role=listbox] li', '.Select-option', '.react-select__option', '.vs__dropdown-option'];
  for (var s = 0; s < selectors.length; s++) {
    var found = document.querySelectorAll(selectors[s]);
    if (!found.length) continue;
    var options = [];
    for (var i = 0; i < found.length; i++) {
      var text = (found[i].textContent || '').trim();
      if (text && text.length < 200) options.push({ text: text, index: i, selector: selectors[s] });
    }
    if (!options.length) return { status: 'no_options', count: 0 };
    return { status: 'found', count: options.length, options: options };
  }
  return { status: 'no_options', count: 0 };
})
