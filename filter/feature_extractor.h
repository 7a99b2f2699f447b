#pragma once
// The classifier's input text for an accessibility node: "role=button
// name='Add to Cart' in=section". The model was trained on exactly this
// grammar, so every literal, order, limit and escape here is a contract: a
// string one character off is a different input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/ax_node.h"

namespace vexa {

class FeatureExtractor {
 public:
  struct Candidate {
    AXNode node;
    std::string feature;
  };

  // Only nodes of these roles get a string.
  static bool isInteractiveRole(std::string_view role);
  // Only properties of these names enter a string (case-sensitive).
  static bool isSalientProperty(std::string_view name);

  // None for an ignored node or a role outside the interactive set; `nodes`
  // is the whole list the node belongs to, for its ancestors.
  static std::optional<std::string> featureString(const AXNode& node, const std::vector<AXNode>& nodes);
  // Each node's string, in list order; nodes without one are left out.
  static std::vector<Candidate> extractAll(const std::vector<AXNode>& nodes);

  // White-space runs as one space, trimmed, cut to `limit` characters with
  // a one-character ellipsis as the last.
  static std::string clean(std::string_view text, size_t limit);
  // Between apostrophes, backslashes doubled and apostrophes escaped.
  static std::string quoted(std::string_view text);
  // The name cut to `limit` characters the way clean cuts it, without
  // collapsing its white space.
  static std::string limited(std::string text, size_t limit);
};

}  // namespace vexa
