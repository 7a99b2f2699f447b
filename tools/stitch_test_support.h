#pragma once
// For the stitch tests: a demo bag laid out on disk (demo.json, segment
// folders with their narratives and action logs) and stand-ins for the
// media work that record what the job asked of them.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "tools/stitch_job.h"
#include "video/narrative.h"

namespace vexa::testing {

namespace fs = std::filesystem;

inline json keep(double t, double to, std::optional<std::string> say = {}) {
  json span = {{"op", "keep"}, {"t", t}, {"to", to}};
  if (say) span["say"] = *say;
  return span;
}
inline json cut(double t, double to) { return {{"op", "cut"}, {"t", t}, {"to", to}}; }
inline json speed(double t, double to, double factor) { return {{"op", "speed"}, {"t", t}, {"to", to}, {"factor", factor}}; }

class StitchBag {
 public:
  explicit StitchBag(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

  const fs::path& root() const { return root_; }
  fs::path folder(const std::string& name) const { return root_ / name; }

  // A segment folder; without a narrative it has no narrative.json.
  void segment(const std::string& name, std::optional<json> narrative, const std::vector<std::string>& logLines = {}) {
    fs::create_directories(folder(name));
    if (narrative) (void)Narrative::save(*narrative, folder(name));
    if (!logLines.empty()) {
      std::string text;
      for (const auto& line : logLines) text += line + "\n";
      (void)base::writeFileAtomically(folder(name) / "video.actions.jsonl", text);
    }
  }
  void manifest(const json& segments) const {
    (void)base::writeFileAtomically(root_ / "demo.json", json{{"id", "demo"}, {"segments", segments}}.dump());
  }
  void listSegments(const std::vector<std::string>& names) const {
    json segments = json::array();
    for (const auto& name : names) segments.push_back({{"dir", name}});
    manifest(segments);
  }

 private:
  fs::path root_;
};

inline json narrativeOf(json spans, std::optional<std::string> voice = {}) {
  json narrative = {{"spans", std::move(spans)}};
  if (voice) narrative["voice"] = *voice;
  return narrative;
}

// The media work as the test says: a render writes a small "cut.mp4" and
// reports the narrative's length unless told otherwise; the join and the
// narration answer what they are given. Every request is kept.
class FakeStitchMedia {
 public:
  struct Render {
    std::optional<std::string> failure;
    bool writesCut = true;
    std::optional<double> duration;
    std::vector<VideoOps::AppliedSpan> spans;

    static Render failing(std::string description) {
      Render render;
      render.failure = std::move(description);
      return render;
    }
    static Render withoutCut() {
      Render render;
      render.writesCut = false;
      return render;
    }
    static Render lasting(double duration, std::vector<VideoOps::AppliedSpan> spans) {
      Render render;
      render.duration = duration;
      render.spans = std::move(spans);
      return render;
    }
  };

  std::map<std::string, Render> renders;  // by segment folder name
  std::optional<std::string> concatFailure;
  // The narration's answer; an "output" names a file it writes first unless
  // `narrationWritesOutput` is off.
  json narration = {{"error", "no narration"}};
  bool narrationWritesOutput = true;
  std::set<std::string> presets = {"slate", "ice"};

  std::vector<std::string> rendered;
  std::vector<std::vector<fs::path>> joins;
  std::vector<tools::StitchBurnIn> burnIns;
  std::vector<std::string> presetLookups;
  int closes = 0;

  tools::StitchServices services() {
    tools::StitchServices s;
    s.resolveProvider = [] { return nullptr; };
    s.applyNarrative = [this](const fs::path&, const json& narrative, const fs::path& folder, TTSProvider*,
                              const fs::path& output) -> VideoResult<VideoOps::AppliedNarrative> {
      std::string name = folder.filename().string();
      rendered.push_back(name);
      Render render = renders[name];
      if (render.failure) return VideoError::ops(1, *render.failure);
      if (render.writesCut) (void)base::writeFileAtomically(output, "cut of " + name);
      VideoOps::AppliedNarrative applied;
      applied.result = {{"lines_rendered", 0},
                        {"duration", render.duration.value_or(Narrative::outputDuration(narrative["spans"]))}};
      applied.spans = render.spans;
      return applied;
    };
    s.concat = [this](const std::vector<fs::path>& inputs, const fs::path& output) -> VideoResult<void> {
      joins.push_back(inputs);
      if (concatFailure) return VideoError::ops(2, *concatFailure);
      (void)base::writeFileAtomically(output, "joined");
      return {};
    };
    s.findPreset = [this](const std::string& id) -> std::optional<std::string> {
      presetLookups.push_back(id);
      if (presets.contains(id)) return id;
      return std::nullopt;
    };
    s.narrate = [this](const tools::StitchBurnIn& burnIn) {
      burnIns.push_back(burnIn);
      if (auto output = base::textField(narration, "output"); output && narrationWritesOutput)
        (void)base::writeFileAtomically(*output, "burnt in");
      return narration;
    };
    s.closeDemo = [this] { ++closes; };
    return s;
  }
};

}  // namespace vexa::testing
