/*
 * Two stateless rules, each decided by one argument and ignoring the other.
 */
#include "tools/result_rules.h"

namespace vexa::tools {

bool isNonErrorEntry(const std::string& key, const json&) { return key != "error"; }

json mergeKeepingNew(const json&, const json& incoming) { return incoming; }

}  // namespace vexa::tools
