/*
 * Puts saved notes into a tool call's JSON result under "notes", by two routes. attachSavedNotes,
 * and attachRelevantTips when given a target, read whole notes from the store on the spot. The tip
 * route needs loadTips first: it splits a target's notes into tips, embeds them and swaps them
 * into a cache guarded by queue_. matchTips and attachRelevantTips then copy that cache, embed
 * their query outside the queue and rank the copy with scoreTips. While the engine is not ready,
 * the tip route adds nothing.
 */
#include "assist/note_embedding_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/log.h"
#include "base/secret_redactor.h"
#include "base/text.h"
#include "embedding/embedding_engine.h"
#include "stores/note_store.h"
#include "base/url.h"
#include "stores/stored_embedding.h"

namespace vexa {
namespace {

constexpr int kNotesPerTarget = 20;
// Compared with the raw similarity, so a recent date alone cannot lift a tip over it.
constexpr float kAttachSimilarity = 0.65f;
constexpr size_t kAttachedTips = 3;
constexpr size_t kMatchedTipCharacters = 300;
constexpr size_t kMinimumTipCharacters = 15;

// The pointer reaches into the JSON object, so it holds only while that object lives and the value
// stays unchanged. A missing key and a value of another type both give null.
const std::string* textAt(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

const std::string* nonEmptyTextAt(const json& object, const char* key) {
  const std::string* text = textAt(object, key);
  return text && !text->empty() ? text : nullptr;
}

std::string formatScore(float score) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", score);
  return text;
}

}  // namespace

NoteEmbeddingEngine::NoteEmbeddingEngine(NoteStore& notes, EmbeddingEngine& engine)
    : notes_(notes), engine_(engine) {}

std::optional<std::string> NoteEmbeddingEngine::siteKey(const std::string& text) {
  auto withoutWww = [](std::string host) { return host.starts_with("www.") ? host.substr(4) : host; };
  if (auto parts = url::parse(text); parts && parts->host) return withoutWww(*parts->host);
  // A bare host ("example.com/page") counts only when it looks like a domain.
  if (auto parts = url::parse("https://" + text);
      parts && parts->host && parts->host->find('.') != std::string::npos)
    return withoutWww(*parts->host);
  return std::nullopt;
}

std::optional<std::string> NoteEmbeddingEngine::siteTarget(const json& arguments, const json& result) {
  const std::string* given = textAt(arguments, "path");
  if (!given) given = textAt(arguments, "url");
  // A string "path" shuts out the url argument even when it names no site; the result's url is
  // then the last resort.
  if (given)
    if (auto key = siteKey(*given)) return key;
  if (const std::string* url = textAt(result, "url")) return siteKey(*url);
  return std::nullopt;
}

// Cuts also fall inside host names: "Login lives at accounts.example.com" gives "Login lives at
// accounts", and the pieces "example" and "com" are dropped as too short.
std::vector<std::string> NoteEmbeddingEngine::splitTips(const std::string& note) {
  std::vector<std::string> tips;
  size_t start = 0;
  // The bound includes size() so that an empty note passes through once; substr accepts that
  // position. A piece ending at size() sets start one past it and ends the loop.
  while (start <= note.size()) {
    size_t end = note.find_first_of(".\n;", start);
    if (end == std::string::npos) end = note.size();
    std::string piece(base::trimmedUnicodeBlanks(std::string_view(note).substr(start, end - start)));
    if (base::graphemeCount(piece) >= kMinimumTipCharacters) tips.push_back(std::move(piece));
    start = end + 1;
  }
  // The fallback is the note untrimmed and uncut, so callers get at least one tip.
  if (tips.empty()) tips.push_back(note);
  return tips;
}

float NoteEmbeddingEngine::recencyBonus(const std::optional<Date>& createdAt) {
  if (!createdAt) return 0.0f;
  double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - *createdAt).count();
  float age = static_cast<float>(std::max(0.0, seconds / 86400.0));
  // Exponential decay: 0.05 at age zero, 0.05/e or about 0.0184 at 30 days, close to nothing after
  // some years. A date in the future was clamped to age zero above and earns the full 0.05.
  return recencyWeight * std::exp(-age / recencyHalfLifeDays);
}

std::optional<NoteEmbeddingEngine::Date> NoteEmbeddingEngine::parseNoteDate(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read and does not count among the six conversions.
  // Comparing it with the size rejects trailing text.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size())
    return std::nullopt;
  // Checked before the conversion because timegm normalises out-of-range fields: month 13 would
  // silently become January of the next year.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// Tips already cached for this target are kept, so a note saved later shows up after clearTips or
// after another target was loaded in between.
void NoteEmbeddingEngine::loadTips(const std::string& target) {
  if (target.empty()) return clearTips();
  // Returns without recording the target, so a later call can still load it once the engine is
  // ready.
  if (!engine_.ready()) return;
  if (queue_.sync([&] { return noteEmbeddingTarget_ == target; })) return;

  // Reading and embedding happen outside the queue; other callers can use the old cache meanwhile.
  json notes = notes_.listNotes(target, kNotesPerTarget);
  std::vector<CachedTip> tips;
  for (const json& note : notes) {
    const std::string* text = nonEmptyTextAt(note, "note");
    if (!text) continue;
    std::optional<Date> createdAt;
    if (const std::string* created = textAt(note, "created_at")) createdAt = parseNoteDate(*created);
    // A tip the engine cannot embed is left out; the note's other tips still go in.
    for (std::string& tip : splitTips(*text))
      if (auto embedding = engine_.embed(tip)) tips.push_back({std::move(tip), std::move(*embedding), createdAt});
  }

  const size_t tipCount = tips.size();
  // Tips and target change in one queue step, so a reader cannot see one target's tips under
  // another's name. A target without tips is recorded too, which spares the next call the lookup.
  queue_.sync([&] {
    noteEmbeddings_ = std::move(tips);
    noteEmbeddingTarget_ = target;
  });
  if (tipCount > 0)
    Log::info("notes", "Cached " + std::to_string(tipCount) + " tip embeddings from " +
                           std::to_string(notes.size()) + " notes for " + target);
}

void NoteEmbeddingEngine::clearTips() {
  queue_.sync([&] {
    noteEmbeddings_.clear();
    noteEmbeddingTarget_.clear();
  });
}

// Keeps both numbers: score is the plain similarity for thresholds, blended adds the recency bonus
// for order. Equal blended values stay in cache order.
std::vector<NoteEmbeddingEngine::ScoredTip> NoteEmbeddingEngine::scoreTips(const std::vector<CachedTip>& tips,
                                                                           const std::vector<float>& query) {
  std::vector<ScoredTip> scored;
  scored.reserve(tips.size());
  for (const CachedTip& tip : tips) {
    float score = stored_embedding::similarity(query, tip.embedding);
    scored.push_back({tip.note, score, score + recencyBonus(tip.createdAt)});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredTip& a, const ScoredTip& b) { return a.blended > b.blended; });
  return scored;
}

std::vector<std::string> NoteEmbeddingEngine::matchTips(const std::string& target, const std::string& query, int k,
                                                        float minimumSimilarity) {
  if (target.empty() || !engine_.ready()) return {};
  // Copies the cache so that embedding and scoring need not hold the queue.
  auto cached = queue_.sync([&]() -> std::optional<std::vector<CachedTip>> {
    if (noteEmbeddingTarget_ != target || noteEmbeddings_.empty()) return std::nullopt;
    return noteEmbeddings_;
  });
  if (!cached) return {};
  auto queryEmbedding = engine_.embed(query);
  if (!queryEmbedding) return {};

  std::vector<std::string> matched;
  for (ScoredTip& tip : scoreTips(*cached, *queryEmbedding)) {
    if (static_cast<int>(matched.size()) >= k) break;
    // The order follows blended, so a tip below the minimum may precede one above it; it is
    // skipped and the scan goes on.
    if (tip.score >= minimumSimilarity) matched.push_back(base::graphemePrefix(tip.tip, kMatchedTipCharacters));
  }
  return matched;
}

std::optional<std::vector<std::string>> NoteEmbeddingEngine::savedNoteTexts(const std::string& target,
                                                                            bool skipEmpty) {
  json notes = notes_.listNotes(target, kNotesPerTarget);
  // Nothing means no notes at all. With skipEmpty, a target whose notes are all empty gives an
  // empty list instead.
  if (notes.empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& note : notes) {
    const std::string* text = textAt(note, "note");
    if (text && !text->empty())
      texts.push_back(*text);
    else if (!skipEmpty)
      texts.emplace_back();
  }
  return texts;
}

void NoteEmbeddingEngine::attachRelevantTips(json& result, const std::string& toolName, const json& arguments,
                                             const std::optional<std::string>& noteTarget) {
  if (!result.is_object() || result.contains("notes")) return;
  // A given target settles the matter: its notes are attached whole, or none are, and the cached
  // tips are not consulted.
  if (noteTarget && !noteTarget->empty()) {
    if (auto texts = savedNoteTexts(*noteTarget, true)) result["notes"] = *texts;
    return;
  }

  // Takes the tips of whichever target was loaded last; no target is compared here.
  auto cached = queue_.sync([&] { return noteEmbeddings_; });
  if (cached.empty() || !engine_.ready()) return;

  std::string query = toolName;
  // An empty argument still adds its space, so the embedded text can hold two spaces in a row.
  for (const char* key : {"action", "intent", "text", "tool"})
    if (const std::string* part = textAt(arguments, key)) query += " " + *part;
  if (const std::string* focused = nonEmptyTextAt(result, "focused_element")) query += " " + *focused;
  if (const std::string* error = textAt(result, "error")) query += " " + *error;

  auto queryEmbedding = engine_.embed(query);
  if (!queryEmbedding) return;
  std::vector<ScoredTip> scored = scoreTips(cached, *queryEmbedding);

  // The query holds text the agent typed; the log never shows a recognised secret.
  std::string best;
  // Logs the three best by blended order, before the threshold applies. Redaction comes before the
  // cut, since half a secret might no longer be recognised.
  for (size_t i = 0; i < scored.size() && i < 3; ++i)
    best += (i ? " | " : "") + ("(" + formatScore(scored[i].score) + ") ") +
            base::graphemePrefix(SecretRedactor::redact(scored[i].tip), 50);
  Log::info("notes", "Context: '" + base::graphemePrefix(SecretRedactor::redact(query), 80) + "' → " + best);

  json attached = json::array();
  std::string scores;
  for (const ScoredTip& tip : scored) {
    if (attached.size() == kAttachedTips) break;
    if (tip.score < kAttachSimilarity) continue;
    attached.push_back(tip.tip);
    scores += (scores.empty() ? "\"" : ", \"") + formatScore(tip.score) + "\"";
  }
  if (attached.empty()) return;
  // Counted before the move below empties the array.
  const size_t count = attached.size();
  result["notes"] = std::move(attached);
  Log::info("notes", "Attached " + std::to_string(count) + " tips (scores: [" + scores + "])");
}

void NoteEmbeddingEngine::saveNote(const std::string& target, const std::string& note) {
  notes_.saveNote(target, note);
}

// Unlike attachRelevantTips, this replaces "notes" already in the result.
void NoteEmbeddingEngine::attachSavedNotes(json& result, const json& arguments) {
  if (!result.is_object()) return;
  const std::string* site = textAt(result, "url");
  if (!site) site = textAt(arguments, "path");
  if (!site) site = textAt(arguments, "url");
  // Once a site is recognised the search ends, even if it has no notes; application notes would
  // not belong to it.
  if (site)
    if (auto key = siteKey(*site)) {
      if (auto texts = savedNoteTexts(*key, false)) result["notes"] = *texts;
      return;
    }

  // A browser call without a site gets no application notes.
  if (const std::string* browser = nonEmptyTextAt(arguments, "browser")) {
    if (base::asciiLower(*browser) != "none") return;
  }

  std::vector<std::string> candidates;
  auto collect = [&](const json& object, const char* key) {
    const std::string* text = nonEmptyTextAt(object, key);
    if (text && std::find(candidates.begin(), candidates.end(), *text) == candidates.end())
      candidates.push_back(*text);
  };
  collect(arguments, "bundle_id");
  collect(arguments, "app_name");
  collect(result, "bundle_id");
  collect(result, "app");
  // Candidates run from the arguments to the result, bundle id before name; the first one with
  // notes wins and the rest are not merged in.
  for (const std::string& target : candidates)
    if (auto texts = savedNoteTexts(target, false)) {
      result["notes"] = *texts;
      return;
    }
}

}  // namespace vexa
