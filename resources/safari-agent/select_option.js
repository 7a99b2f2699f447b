// Clicks the first option, in widget-family order, whose text contains the query.
(function selectOption(query) {
  var wanted = String(query).toLowerCase();
  var selectors = ['li[role=option]', '[role=listbox] li', '.p-autocomplete-item', '.p-autocomplete-panel li',
    '.ui-autocomplete-list-item', '.MuiAutocomplete-option', '.MuiAutocomplete-listbox li', '[class*=autocomplete] li',
    '.ant-select-item-option', 'mat-option', 'ul[role=listbox] li', '.Select-option', '.react-select__option',
    '.vs__dropdown-option'];
  for (var s = 0; s < selectors.length; s++) {
    var found = document.querySelectorAll(selectors[s]);
    for (var i = 0; i < found.length; i++) {
      var text = (found[i].textContent || '').trim();
      if (text.toLowerCase().indexOf(wanted) >= 0) {
        found[i].click();
        return { status: 'selected', text: text, index: i };
      }
    }
  }
  return { error: 'no option matching: ' + wanted };
})
