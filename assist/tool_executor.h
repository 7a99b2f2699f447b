#pragma once
// Runs a tool found at run time by its name, on whichever surface offers it:
// a control of the attached application, a tool of the browser page, or a
// Shortcut named "shortcut_" + its slug.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class BrowserPage;
class FlowRecorder;
class SessionManager;
class SuggestNext;

// What the web rows ask of the executor; their tests hand in a fake.
class FoundToolRunner {
 public:
  virtual ~FoundToolRunner() = default;
  virtual json execute(const std::string& toolName, const json& arguments, const std::string& sessionIntent,
                       const std::optional<std::string>& intent) = 0;
};

class ToolExecutor final : public FoundToolRunner {
 public:
  struct Services {
    SessionManager& session;
    BrowserPage& page;
    FlowRecorder& flows;
    SuggestNext& suggest;
    std::function<json()> listShortcuts;
    std::function<json(const std::string& name, const std::optional<std::string>& input)> runShortcut;
  };

  explicit ToolExecutor(Services services);

  json execute(const std::string& toolName, const json& arguments, const std::string& sessionIntent,
               const std::optional<std::string>& intent) override;

 private:
  bool isNativeTool(const std::string& toolName);
  std::optional<json> runPageTool(const std::string& toolName, const json& arguments,
                                  const std::string& sessionIntent, const std::optional<std::string>& intent);
  json runShortcut(const std::string& toolName, const json& arguments);

  Services services_;
};

// Lower-cased, each run of characters other than a-z and 0-9 made one "_",
// "_" trimmed from both ends, at most 50 characters.
std::string shortcutSlug(const std::string& name);

}  // namespace vexa
