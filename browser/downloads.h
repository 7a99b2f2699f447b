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

// What the web rows ask of the automation browser's downloads; their tests
// hand in a fake.
class DownloadFolder {
 public:
  virtual ~DownloadFolder() = default;
  // Where the browser saves downloads; "~" is the home folder. A folder that
  // cannot be made is refused and the earlier one kept. Without a path the
  // folder is only reported.
  virtual json setDirectory(const std::optional<std::string>& path) = 0;
  // The finished files, each with its size and time, and the folder.
  virtual json list() = 0;
};

class Downloads final : public DownloadFolder {
 public:
  explicit Downloads(SessionLink link);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  json setDirectory(const std::optional<std::string>& path) override;
  std::optional<std::filesystem::path> directory();
  // Forgets the folder, with nothing sent: the session let its tab go.
  void forget();
  json list() override;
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
