#pragma once
// Brings saved notes back on later tool calls: whole notes of the site or
// application a call is about, or short tips of one target, embedded once and
// matched by meaning against each call.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"

namespace vexa {

class EmbeddingEngine;
class NoteStore;

// What the web rows ask of saved notes and tips; their tests hand in a fake.
class NoteRecall {
 public:
  virtual ~NoteRecall() = default;
  virtual void loadTips(const std::string& target) = 0;
  virtual std::vector<std::string> matchTips(const std::string& target, const std::string& query, int k,
                                             float minimumSimilarity) = 0;
  virtual void attachRelevantTips(json& result, const std::string& toolName, const json& arguments,
                                  const std::optional<std::string>& noteTarget = {}) = 0;
  virtual void attachSavedNotes(json& result, const json& arguments) = 0;
  // A note the agent leaves for a site.
  virtual void saveNote(const std::string& target, const std::string& note) = 0;
};

class NoteEmbeddingEngine final : public NoteRecall {
 public:
  using Date = std::chrono::system_clock::time_point;

  struct CachedTip {
    std::string note;
    std::vector<float> embedding;
    std::optional<Date> createdAt;
  };

  // Notes come from `notes`, their vectors and the calls' from `engine`.
  NoteEmbeddingEngine(NoteStore& notes, EmbeddingEngine& engine);

  static std::optional<std::string> siteKey(const std::string& text);
  static std::optional<std::string> siteTarget(const json& arguments, const json& result);
  static std::vector<std::string> splitTips(const std::string& note);
  static float recencyBonus(const std::optional<Date>& createdAt);
  // created_at as the note store's engine writes it: "yyyy-MM-dd HH:mm:ss", UTC.
  static std::optional<Date> parseNoteDate(const std::string& text);

  void loadTips(const std::string& target) override;
  void clearTips();
  std::vector<std::string> matchTips(const std::string& target, const std::string& query, int k,
                                     float minimumSimilarity) override;
  void attachRelevantTips(json& result, const std::string& toolName, const json& arguments,
                          const std::optional<std::string>& noteTarget = {}) override;
  void attachSavedNotes(json& result, const json& arguments) override;
  void saveNote(const std::string& target, const std::string& note) override;

  static constexpr float recencyWeight = 0.05f;
  static constexpr float recencyHalfLifeDays = 30.0f;

 private:
  struct ScoredTip {
    std::string tip;
    float score;
    float blended;
  };
  static std::vector<ScoredTip> scoreTips(const std::vector<CachedTip>& tips, const std::vector<float>& query);
  // Nothing when the target has no notes; otherwise their texts, newest first.
  std::optional<std::vector<std::string>> savedNoteTexts(const std::string& target, bool skipEmpty);

  NoteStore& notes_;
  EmbeddingEngine& engine_;
  base::SerialQueue queue_{"vexa.note-embeddings"};
  // Owned by queue_.
  std::vector<CachedTip> noteEmbeddings_;
  std::string noteEmbeddingTarget_;
};

}  // namespace vexa
