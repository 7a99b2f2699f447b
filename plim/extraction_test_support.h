#pragma once
// What the extraction tests share.
#include <string>
#include <string_view>
#include <vector>

#include "plim/source_walk.h"

namespace plim::testing {

// "name (natural name)" for each symbol, in output order.
inline std::vector<std::string> described(PlimLanguage language, std::string_view source) {
  std::vector<std::string> out;
  for (const auto& s : plimExtractSource(language, source, "proj", "f"))
    out.push_back(s.name + " (" + s.natural_name + ")");
  return out;
}

}  // namespace plim::testing
