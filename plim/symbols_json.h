#pragma once
// The two JSON texts inside "code_index.bin": the symbols, a compact array of
// objects with the record's fields in order, and the projects' root folders.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plim/symbol.h"

namespace plim {

std::string plimSymbolsJson(const std::vector<Symbol>& symbols);
vexa::Result<std::vector<Symbol>> plimParseSymbolsJson(std::string_view text);

std::string plimProjectsJson(const std::map<std::string, std::string>& projects);
// What does not parse as an object of texts reads as no projects.
std::map<std::string, std::string> plimParseProjectsJson(std::string_view text);

}  // namespace plim
