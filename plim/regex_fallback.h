#pragma once
// Definitions found by line patterns when the parser gives no tree.
#include <string_view>
#include <vector>

#include "plim/languages.h"
#include "plim/symbol.h"

namespace plim {

std::vector<Symbol> plimRegexFallback(PlimLanguage language, std::string_view source,
                                      std::string_view project, std::string_view file);

}  // namespace plim
