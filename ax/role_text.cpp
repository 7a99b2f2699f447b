/*
 * Strips "AX" from role names in one left-to-right, case-sensitive pass, which is why roleText
 * lower-cases only afterwards.
 */
#include "ax/role_text.h"

#include "base/text.h"

namespace vexa::ax {

std::string withoutAX(std::string_view role) {
  std::string out;
  for (size_t i = 0; i < role.size();) {
    if (role.compare(i, 2, "AX") == 0) {
      i += 2;
      continue;
    }
    out += role[i++];
  }
  return out;
}

std::string roleText(std::string_view role) { return base::asciiLower(withoutAX(role)); }

}  // namespace vexa::ax
