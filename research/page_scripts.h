#pragma once
// The page scripts that read the search engine's results page and the pages
// found there, each an immediately invoked function that answers a text.
#include <cstdint>
#include <string>

namespace vexa::research {

// The AI overview block's text when it is longer than 100 characters, else "".
const std::string& overviewScript();
// JSON {"t": title, "u": location, "b": up to 15,000 characters of the main
// region's text without scripts, styles, navigation, headers, footers, frames}.
const std::string& pageContentScript();
// A JSON list of at most `limit` results ("url", "title", "snippet") whose
// links point neither to the search engine nor to the video site.
std::string resultsScript(int64_t limit, const std::string& engineDomain, const std::string& videoDomain);
// A JSON list of the page's first ten links ("url", "text") that do not point
// to the search engine.
std::string linkHarvestScript(const std::string& engineDomain);

}  // namespace vexa::research
