#pragma once
// For browser tests: a classifier that keeps what each pass showed it, as
// "<pass> <count of nodes or tools>".
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_classifier.h"

namespace vexa::testing {

class RecordingClassifier final : public PageClassifier {
 public:
  void observe(const json& nodes, std::string_view source) override { note(source, nodes); }
  void classifyTools(const json& tools, std::string_view source) override { note(source, tools); }
  std::vector<std::string> passes() {
    std::lock_guard guard(lock_);
    return passes_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    passes_.clear();
  }

 private:
  void note(std::string_view source, const json& list) {
    std::lock_guard guard(lock_);
    passes_.push_back(std::string(source) + " " + std::to_string(list.size()));
  }
  std::mutex lock_;
  std::vector<std::string> passes_;  // guarded by lock_
};

}  // namespace vexa::testing
