#pragma once
// Whether an application is a Chrome-family browser, the family the
// automation browser belongs to. On Linux Chromium counts as Chrome.
#include <string_view>

namespace vexa::platform {

// True when the id or name contains "chrome" or "chromium", in any case.
bool isChromeFamily(std::string_view idOrName);

}  // namespace vexa::platform
