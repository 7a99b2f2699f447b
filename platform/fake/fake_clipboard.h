#pragma once
// A clipboard in memory; `holdNonText` stands for contents without text.
#include <mutex>

#include "platform/clipboard.h"

namespace vexa::platform::fake {

class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    text_.reset();
  }
  bool setText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ = text;
    return true;
  }
  void holdNonText() { clear(); }

 private:
  std::mutex mutex_;  // guards text_
  std::optional<std::string> text_;
};

}  // namespace vexa::platform::fake
