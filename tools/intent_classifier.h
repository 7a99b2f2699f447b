#pragma once
// Routes a free-form request ("check my inbox", "watch netflix") to a way of
// fulfilling it by its nearest example phrase in embedding space: a web page
// to open, the page the browser shows, or a native application (one of its
// quick commands, else an accessibility session on it).
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace vexa {

class EmbeddingEngine;
class IntentCatalogue;
namespace ResponseFilter {
class Filter;
}

class IntentClassifier {
 public:
  // Opens `address`; without one, works on whatever page the browser shows.
  struct Web {
    std::optional<std::string_view> address;
  };
  // An application as the quick-command catalogue and session start name it.
  struct App {
    std::string_view name;
  };
  using IntentStrategy = std::variant<Web, App>;

  struct StrategyPhrase {
    std::string_view phrase;
    IntentStrategy strategy;
  };
  // The example phrases, in the order that breaks ties.
  static std::span<const StrategyPhrase> strategyPhrases();

  // Runs an internal tool action by name with an argument object.
  using CallTool = std::function<json(const std::string& name, const json& arguments)>;

  // Requests are embedded by `engine` against the phrases the last warm-up
  // cached; an application's commands come from `catalogue`, and a started
  // session's scan is ranked by `filter`.
  IntentClassifier(IntentCatalogue& catalogue, EmbeddingEngine& engine, const ResponseFilter::Filter& filter)
      : catalogue_(catalogue), engine_(engine), filter_(filter) {}

  // Embeds the phrases with `engine` on the utility pool and returns at once;
  // does nothing while the engine is not ready.
  static void warmUp(EmbeddingEngine& engine);
  // Embeds every phrase now and publishes the cache whole.
  static void cacheStrategies(EmbeddingEngine& engine);

  // {"status": "ready", ...} while the phrases are not embedded; a proposed
  // {"next_step", "alternatives"}; or the started session's result with
  // "matched_intent" and "confidence".
  json classify(const std::string& request, const CallTool& callTool) const;

  // The user's browser for addresses, as a short name ("chrome", "firefox").
  static std::string defaultBrowser();

 private:
  IntentCatalogue& catalogue_;
  EmbeddingEngine& engine_;
  const ResponseFilter::Filter& filter_;
};

}  // namespace vexa
