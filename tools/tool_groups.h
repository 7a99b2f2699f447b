#pragma once
// Tool groups: six fixed groups of catalogue tools, each described by a run
// of task phrases. A session started with an intent sees the core tools, the
// group whose description is nearest the intent and, when it is nearly as
// near, the runner-up's tools.
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "embedding/embedding_engine.h"

namespace vexa {

class ToolGroupRouter {
 public:
  struct ToolGroup {
    std::string id;
    std::vector<std::string> tools;
    std::string description;
  };

  explicit ToolGroupRouter(EmbeddingEngine& engine);

  static const std::vector<std::string>& coreTools();
  static const std::vector<ToolGroup>& groups();
  static std::set<std::string> allTools();
  static float dot(const std::vector<float>& a, const std::vector<float>& b);

  // Embeds the six descriptions once, at start-up.
  void warmUp();
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  std::set<std::string> route(const std::string& intent, float margin = 0.05f) const;

  // The tool filter for a session started with this intent: none when the
  // intent is empty or routing is off, so the session sees every tool.
  std::optional<std::set<std::string>> filterForSession(const std::string& intent) const;

 private:
  struct GroupEmbedding {
    ToolGroup group;
    Embedding embedding;
  };
  EmbeddingEngine& engine_;
  std::vector<GroupEmbedding> groupEmbeddings_;  // written once, before ready_
  std::atomic<bool> ready_{false};
};

}  // namespace vexa
