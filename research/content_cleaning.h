#pragma once
// A fetched page's Markdown without the site's link and caption clutter,
// and, when it has more than a few sections, only the sections closest in
// meaning to the research query, in document order.
#include <string>
#include <string_view>

#include "embedding/embedding_engine.h"

namespace vexa::research {

std::string cleanContent(std::string_view markdown, const Embedding& query, EmbeddingEngine& engine,
                         int maxSections = 3);

}  // namespace vexa::research
