/*
 * Turns a free-form request into a next step by comparing its embedding with those of the cached
 * example phrases and acting on the nearest one. cacheStrategies fills the shared cache, directly
 * or through warmUp on the pool, and classify works on one snapshot of it from start to end. A web
 * strategy becomes a proposed web call. An application strategy first searches the quick commands
 * and starts a session only when no command can be proposed. Until a non-empty cache is published
 * and the request itself can be embedded, the answer is the fixed one of notReady.
 */
#include "tools/intent_classifier.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "embedding/embedding_engine.h"
#include "filter/response_filter.h"
#include "platform/chrome_family.h"
#include "platform/mime_apps.h"
#include "tools/arguments.h"
#include "tools/intent_catalogue.h"

namespace vexa {
namespace {

// The phrase is a view, not a copy, so the characters behind strategyPhrases() must outlive every
// published cache.
struct CachedStrategy {
  Embedding embedding;
  IntentClassifier::IntentStrategy strategy;
  std::string_view phrase;
};
using StrategyCache = std::vector<CachedStrategy>;

// Written whole by the warm-up, read whole by classifications on tool
// threads: each reader holds the list it copied, whatever replaces it. The
// lock covers only the copy of the pointer (libstdc++ 12's atomic
// shared_ptr hides its lock from ThreadSanitizer, which then reports every
// reader). Outlives the exit, since a warm-up on the utility pool may still
// publish while static destructors run.
struct PublishedStrategies {
  std::mutex lock;
  std::shared_ptr<const StrategyCache> cache;  // guarded by lock
};

// The function-local static is initialised once even when several threads arrive together, and the
// object is never deleted.
PublishedStrategies& publishedStrategies() {
  static auto* published = new PublishedStrategies;
  return *published;
}

std::shared_ptr<const StrategyCache> loadStrategyCache() {
  auto& published = publishedStrategies();
  std::lock_guard guard(published.lock);
  return published.cache;
}

constexpr size_t kCommandLimit = 3;
// The comparison is strict: a score of 0.7, narrowed to float, equals this value and does not
// pass.
constexpr float kCommandConfidence = 0.7f;

json notReady(const std::string& request) {
  return {{"status", "ready"},
          {"message", "No app specified. Describe what app or website you want to use."},
          {"hint", "Call session { action: \"start\", app_name: \"...\", intent: \"" + request +
                       "\" } or web { action: \"scan\", intent: \"" + request + "\" }"}};
}

std::string shortestText(float value) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

json webStep(const IntentClassifier::Web& web, const std::string& request) {
  json args = web.address ? json{{"action", "navigate"}, {"path", std::string(*web.address)}}
                          : json{{"action", "scan"}, {"intent", request}};
  args["browser"] = IntentClassifier::defaultBrowser();
  return {{"next_step", {{"tool", "web"}, {"args", std::move(args)}}}};
}

// The commands of a search answer; none unless every entry is an object.
json commandsOf(const json& found) {
  auto it = found.find("commands");
  if (it == found.end() || !it->is_array()) return json::array();
  // One entry that is no object discards the whole list, because firstScore and commandStep look
  // up keys in the entries without checking their type again.
  for (const auto& command : *it)
    if (!command.is_object()) return json::array();
  return *it;
}

// Takes the first entry as the best one. An empty list and a missing, non-numeric or non-finite
// score all give 0, which is below the threshold and so leads to a session.
float firstScore(const json& commands) {
  if (commands.empty()) return 0;
  auto score = commands.front().find("score");
  if (score == commands.front().end() || !score->is_number()) return 0;
  float value = static_cast<float>(score->get<double>());
  return std::isfinite(value) ? value : 0;
}

// The entry must have a "command" key, since indexing a const object by a missing key is
// undefined; appStep checks for it first. Parameter names become empty strings for the caller to
// fill in: title and body give {"title": "", "body": ""}.
json commandStep(const std::string& app, const json& command) {
  json args = {{"action", "run"}, {"app", app}, {"command", command["command"]}};
  if (auto names = tools::textListArgument(command, "parameters")) {
    json params = json::object();
    for (const auto& name : *names) params[name] = "";
    args["params"] = std::move(params);
  }
  json step = {{"tool", "quick_commands"}, {"args", std::move(args)}};
  if (auto title = base::textField(command, "title")) step["title"] = *title;
  return step;
}

// A confident quick command is proposed with the runners-up; otherwise an
// accessibility session starts on the application.
json appStep(const IntentClassifier::App& target, const std::string& request, const CachedStrategy& match,
             float similarity, const IntentClassifier::CallTool& callTool, IntentCatalogue& catalogue,
             EmbeddingEngine& engine, const ResponseFilter::Filter& filter) {
  const std::string app(target.name);
  json commands = commandsOf(catalogue.semanticSearch(engine, request, app, kCommandLimit));
  std::vector<json> steps;
  // Only the first score is tested; the runners-up come along whatever theirs is. Entries without
  // a command text are dropped, and if none is left the session below starts after all.
  if (firstScore(commands) > kCommandConfidence)
    for (const auto& command : commands)
      if (base::textField(command, "command")) steps.push_back(commandStep(app, command));
  if (!steps.empty()) {
    json answer = {{"next_step", steps.front()}};
    if (steps.size() > 1) answer["alternatives"] = json(std::vector<json>(steps.begin() + 1, steps.end()));
    return answer;
  }
  json session = filter.filterScanResponse(callTool("session_start", {{"app_name", app}}), request);
  // The two keys added below need an object, so any other kind of answer is replaced by an empty
  // one.
  if (!session.is_object()) session = json::object();
  session["matched_intent"] = std::string(match.phrase);
  session["confidence"] = base::readableNumber(similarity);
  return session;
}

}  // namespace

// The posted task keeps a reference, so the engine must live until the task has run.
void IntentClassifier::warmUp(EmbeddingEngine& engine) {
  if (!engine.ready()) return;
  base::postConcurrent(base::Priority::utility, [&engine] { cacheStrategies(engine); });
}

// A phrase that fails to embed is left out; each entry carries its own strategy, so the gap shifts
// nothing. An engine that embeds nothing publishes an empty list, which puts classify back to its
// not-ready answer.
void IntentClassifier::cacheStrategies(EmbeddingEngine& engine) {
  auto cache = std::make_shared<StrategyCache>();
  for (const auto& row : strategyPhrases())
    if (auto embedding = engine.embed(std::string(row.phrase)))
      cache->push_back({std::move(*embedding), row.strategy, row.phrase});
  // Read before the list is moved into the shared slot, after which `cache` is null.
  const size_t count = cache->size();
  auto& published = publishedStrategies();
  std::shared_ptr<const StrategyCache> replaced;  // freed outside the lock
  {
    std::lock_guard guard(published.lock);
    replaced = std::exchange(published.cache, std::move(cache));
  }
  Log::info("intent-router", "Cached " + std::to_string(count) + " strategy embeddings");
}

json IntentClassifier::classify(const std::string& request, const CallTool& callTool) const {
  // This copy keeps the list alive to the end of the call; `match` below refers into it even if a
  // new list is published meanwhile.
  std::shared_ptr<const StrategyCache> cache = loadStrategyCache();
  if (!cache || cache->empty()) return notReady(request);
  auto query = engine_.embed(request);
  if (!query) return notReady(request);

  // Strictly greater, so the earlier phrase keeps a tie.
  float bestScore = -1.0f;
  size_t best = 0;
  for (size_t i = 0; i < cache->size(); ++i)
    if (float score = EmbeddingEngine::dot(*query, (*cache)[i].embedding); score > bestScore) {
      bestScore = score;
      best = i;
    }
  const CachedStrategy& match = (*cache)[best];
  Log::info("intent-router", "Intent '" + request + "' matched '" + std::string(match.phrase) +
                                 "' (score: " + shortestText(bestScore) + ")");

  if (const auto* web = std::get_if<Web>(&match.strategy)) return webStep(*web, request);
  return appStep(std::get<App>(match.strategy), request, match, bestScore, callTool, catalogue_, engine_, filter_);
}

std::string IntentClassifier::defaultBrowser() {
  // Safari's place: Chromium is the browser this system drives itself.
  auto id = platform::defaultSchemeHandler("https");
  if (!id) return "chrome";
  std::string lower = base::unicodeLower(*id);
  if (platform::isChromeFamily(lower)) return "chrome";
  // The first word found anywhere in the id wins, so the order counts, and "arc" is also found
  // inside "search".
  for (const char* word : {"firefox", "brave", "arc", "edge", "safari"})
    if (lower.find(word) != std::string::npos) return word;
  if (lower.ends_with(".desktop")) lower.resize(lower.size() - std::string_view(".desktop").size());
  return lower;
}

}  // namespace vexa
