#pragma once
// "search_available_tools": the controls an agent can act on right now (the
// page tools of the browser's last scan, the named actions of the attached
// application, the tools extensions import), scored against what the agent
// says it wants to do and answered best first, with hints for its next step.
//
// Meaning (the embedding engine), shared words, action verbs and container
// make the score; while the engine has no model a word-only formula stands
// in, so the search works from the first request on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"
#include "extensions/extension_manifest.h"

namespace vexa {

class CDPBridge;
class ExtensionManager;
class SessionManager;

// What the web router asks of the tool search; its tests hand in a fake.
class ToolSearch {
 public:
  virtual ~ToolSearch() = default;
  // At most 20 results, at least one asked for whatever `topK` says.
  virtual json search(const std::string& query, std::int64_t topK, const std::optional<std::string>& container,
                      const std::optional<std::string>& toolType, const std::optional<float>& minScore) = 0;
};

class ToolSearchEngine final : public ToolSearch {
 public:
  struct SearchCandidate {
    std::string name;         // what the agent passes to "execute"
    std::string label;        // embedded and matched word by word
    std::string description;  // shown in the results
    std::string toolType;
    std::optional<std::string> containerId;
    // The container's label, or for an extension tool the extension's id.
    std::optional<std::string> containerLabel;
    bool enabled = true;
  };
  using ScoredCandidate = std::pair<SearchCandidate, float>;
  using ToolVectors = std::map<std::string, Embedding>;
  // Container id to label.
  using ContainerLabels = std::map<std::string, std::string>;

  // The session and the automation Chrome decide whether page tools or the
  // attached application's controls are searched; extensions add theirs.
  ToolSearchEngine(EmbeddingEngine& engine, SessionManager& session, ExtensionManager& extensions,
                   CDPBridge& chrome)
      : engine_(engine), session_(session), extensions_(extensions), chrome_(chrome) {}

  json search(const std::string& query, std::int64_t topK, const std::optional<std::string>& container,
              const std::optional<std::string>& toolType, const std::optional<float>& minScore) override;

  // One of "click", "fill", "select", "toggle", "navigate"; otherwise the
  // lower-cased source itself, "unknown" for none. A type maps to itself.
  static std::string toolTypeOf(const std::optional<std::string>& source);
  // Lower-cased runs of letters, marks and numbers at least two characters
  // long, repeats kept.
  static std::vector<std::string> tokenize(std::string_view text);
  // The query as given, then role phrases its words suggest; no repeats.
  static std::vector<std::string> queryVariants(const std::string& query);
  // The label vectors of the candidates, installed as the engine's tool table;
  // empty while the engine is not ready.
  ToolVectors candidateEmbeddings(const std::vector<SearchCandidate>& candidates);
  // The share of query words, repeats counted, among the candidate's words.
  static float keywordOverlap(const std::vector<std::string>& queryWords, const SearchCandidate& candidate);
  // 1 when the candidate has the asked-for type (by filter, else by the
  // query's verbs) or lies in the asked-for container, else 0.
  static float verbMatch(const std::vector<std::string>& queryWords, const std::optional<std::string>& toolTypeFilter,
                         const std::optional<std::string>& containerFilter, const SearchCandidate& candidate);
  // The candidate with its score when that reaches minScore. `semantic`
  // picks the formula: the engine's readiness, read once per search so that
  // one search never mixes the two.
  static std::optional<ScoredCandidate> scoreCandidate(const SearchCandidate& candidate,
                                                       const std::vector<std::string>& queryWords,
                                                       const std::optional<std::string>& toolTypeFilter,
                                                       const std::optional<std::string>& containerFilter,
                                                       const ToolVectors& toolVectors,
                                                       const std::vector<Embedding>& queryEmbeddings, float minScore,
                                                       const std::string& query, bool semantic);

  // Nothing for an element without a text "tool" or "title".
  static std::optional<SearchCandidate> nativeCandidate(const json& element, const ContainerLabels& containers);
  static SearchCandidate extensionCandidate(const ImportedTool& tool);
  // The page tools of a bridge's last scan whose element it still lists.
  static std::vector<SearchCandidate> pageCandidates(CDPBridge& bridge);
  static bool passesFilters(const SearchCandidate& candidate, const std::optional<std::string>& toolTypeFilter,
                            const std::optional<std::string>& containerFilter);
  // From a scan's containers: each text "id" to its text "label", else to itself.
  static ContainerLabels containerLabels(const json& containers);

 private:
  EmbeddingEngine& engine_;
  SessionManager& session_;
  ExtensionManager& extensions_;
  CDPBridge& chrome_;
};

}  // namespace vexa
