#pragma once
// A page's text as the paragraphs its reading ranks, for the automation
// Chrome and the user's browser alike: blank lines end a paragraph, short
// lines merge up to a limit, paragraphs too short to say anything go, and
// only the first ones count.
#include <string>
#include <string_view>
#include <vector>

namespace vexa::base {

std::vector<std::string> splitParagraphs(std::string_view text);

}  // namespace vexa::base
