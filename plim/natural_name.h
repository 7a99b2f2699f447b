#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plim/symbol.h"

namespace plim {

// getUserName → "get user name": identifiers in camel, snake or kebab case
// as plain lower-case words, so that they read like a query does.
std::string plimNaturalName(std::string_view identifier);

// SipHash-1-3 (zero key) over the symbol count, the first ten names and the
// last name.
uint64_t plimSymbolFingerprint(const std::vector<Symbol>& symbols);

// The byte string the fingerprint hashes; exposed for tests.
std::string plimFingerprintBytes(const std::vector<Symbol>& symbols);
uint64_t plimSipHash13(std::string_view bytes);

}  // namespace plim
