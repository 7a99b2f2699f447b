#pragma once
// A browser session's downloads: the folder the browser saves them in, and
// the finished files there, newest first. The folder lives on the session's
// state queue.
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "browser/session_link.h"

namespace vexa {

class Downloads {
 public:
  explicit Downloads(SessionLink link);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Where the browser saves downloads; "~" is the home folder. Without a
  // path the folder is only reported.
  json setDirectory(const std::optional<std::string>& path);
  std::optional<std::filesystem::path> directory();
  // Forgets the folder, with nothing sent: the session let its tab go.
  void forget();
  // The finished files, each with its size and time, and the folder.
  json list();
  // The files under "downloads" in a page's summary, when there are any.
  void addToSummary(json& summary);

  struct State {
    std::optional<std::filesystem::path> directory;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  SessionLink link_;
  State state_;  // only on link_.stateQueue
};

}  // namespace vexa
