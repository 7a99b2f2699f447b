#pragma once
// A clipboard in memory; `holdNonText` stands for contents without text,
// `disconnect` for a desktop without a display, `refuseWrites` for one that
// keeps its clipboard to itself.
#include <mutex>

#include "platform/clipboard.h"

namespace vexa::platform::fake {

class FakeClipboard : public Clipboard {
 public:
  bool available() override {
    std::lock_guard lock(mutex_);
    return available_;
  }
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
    if (!available_ || refusesWrites_) return false;
    text_ = text;
    return true;
  }
  void holdNonText() { clear(); }
  void disconnect() {
    std::lock_guard lock(mutex_);
    available_ = false;
    text_.reset();
  }
  void refuseWrites() {
    std::lock_guard lock(mutex_);
    refusesWrites_ = true;
  }

 private:
  std::mutex mutex_;  // guards every field below
  std::optional<std::string> text_;
  bool available_ = true;
  bool refusesWrites_ = false;
};

}  // namespace vexa::platform::fake
