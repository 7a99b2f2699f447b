#pragma once
// The "session" tool and the internal session names: attach to an app or a
// site, end the session with a note for later runs, page info, app list.
#include <optional>
#include <string>
#include <vector>

#include "tools/handler_registry.h"

namespace vexa::tools {

// A hint of "apps" made into a target: a site in a browser, or a native app.
struct SessionHint {
  enum class Kind { chrome, safari, native } kind = Kind::native;
  std::string text;  // the trimmed hint
  std::string site;  // chrome/safari: what follows the prefix
};

// The first hint that names a site or an app that runs or is installed.
std::optional<SessionHint> resolveFirstHint(const std::vector<std::string>& hints);

}  // namespace vexa::tools
