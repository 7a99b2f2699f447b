#pragma once
// For tests: accessibility nodes shaped as "Accessibility.getFullAXTree"
// sends them, and a deterministic bag-of-words embedder for the rankings.
#include <optional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/test_paths.h"
#include "embedding/embedding_engine.h"
#include "filter/dom_classifier_host.h"
#include "plim/test_embedder.h"

namespace vexa::testing {

inline json axNode(const std::string& id, const std::string& role, const std::string& name = "",
                   std::vector<std::string> children = {}, std::optional<int64_t> backendId = std::nullopt) {
  json node = {{"nodeId", id}, {"role", {{"type", "role"}, {"value", role}}}, {"ignored", false}};
  if (!name.empty()) node["name"] = {{"type", "computedString"}, {"value", name}};
  if (!children.empty()) node["childIds"] = children;
  if (backendId) node["backendDOMNodeId"] = *backendId;
  return node;
}

inline json staticText(const std::string& id, const std::string& text) { return axNode(id, "StaticText", text); }

inline json focusable(json node, bool value = true) {
  node["properties"] = json::array({{{"name", "focusable"}, {"value", {{"type", "booleanOrUndefined"}, {"value", value}}}}});
  return node;
}

// A chain root > 1 > 2 > … > depth, each a "group" named by its level.
inline json chain(int depth) {
  json nodes = json::array();
  for (int level = 0; level <= depth; ++level)
    nodes.push_back(axNode(std::to_string(level), "level" + std::to_string(level), "",
                           level < depth ? std::vector<std::string>{std::to_string(level + 1)}
                                         : std::vector<std::string>{}));
  return nodes;
}

// The recorded tree of testdata/article.html (see page_snapshot_live_test.cpp).
inline json recordedArticleNodes() {
  auto recorded = base::parseJson(base::readFile(vexa::testing::testDataDir() + "/article_ax.json").value_or(""));
  return recorded ? (*recorded)["nodes"] : json::array();
}

// An engine that ranks by a hashed bag of words, ready at once; texts that
// share words are close.
class BagOfWordsEngine : public EmbeddingEngine {
 public:
  BagOfWordsEngine() : EmbeddingEngine(plim::testing::bagOfWords) {}
};

// An engine without the model: the rankings keep their own order.
inline EmbeddingEngine& noModel() {
  static auto* engine = new EmbeddingEngine;
  return *engine;
}

// A classifier that has seen no page: the drill's items carry no class.
inline const DOMClassifierHost& noClasses() {
  static auto* classifier = new DOMClassifierHost;
  return *classifier;
}

}  // namespace vexa::testing
