/*
 * Searches the lowercased text for both words, because "chromium" does not contain "chrome".
 */
#include "platform/chrome_family.h"

#include "base/text.h"

namespace vexa::platform {

bool isChromeFamily(std::string_view idOrName) {
  std::string lower = base::asciiLower(idOrName);
  return lower.find("chrome") != std::string::npos || lower.find("chromium") != std::string::npos;
}

}  // namespace vexa::platform
