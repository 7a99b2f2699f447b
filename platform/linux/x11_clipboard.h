#pragma once
// The CLIPBOARD selection. Owning it means answering other clients'
// requests for as long as the text is ours, so a thread of its own serves
// them on a private connection; every call runs on that thread.
#include <X11/Xlib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"

namespace vexa::platform {

class X11Clipboard : public Clipboard {
 public:
  X11Clipboard();
  ~X11Clipboard() override;

  bool available() override;
  std::optional<std::string> text() override;
  void clear() override;
  bool setText(const std::string& text) override;

 private:
  template <class T>
  T onThread(std::function<T()> work);
  void run();
  void serve(const XSelectionRequestEvent& request);
  std::optional<std::string> fetchFromOwner();

  Display* display_ = nullptr;
  Window window_ = 0;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;

  std::mutex mutex_;  // guards tasks_ and stopping_
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;

  std::optional<std::string> owned_;  // the thread's own: the text we serve while we own the selection
};

}  // namespace vexa::platform
