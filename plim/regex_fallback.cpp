#include "plim/regex_fallback.h"

namespace plim {

std::vector<Symbol> plimRegexFallback(PlimLanguage, std::string_view, std::string_view,
                                      std::string_view) {
  return {};
}

}  // namespace plim
