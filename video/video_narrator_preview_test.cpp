// The approval preview: counts in characters a reader sees, anchors to the
// millisecond, the summary's plurals, and the underline keys only when
// there are underlines.
#include "video/video_narrator_preview.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

// The preview reads only the time and the text of a line, so the third field stays empty.
ScriptLine line(double t, std::string text) { return {t, std::move(text), {}}; }
// The colour is arbitrary here, as it does not reach the preview.
Annotation underline(double tStart, double tEnd, std::string text) { return {tStart, tEnd, std::move(text), Qt::red}; }

// Each summary is compared whole, so a change of wording, spacing or plural shows up. The first
// case adds 50 + 30 + 40 characters to 120; the last shows that an empty script still yields a
// full sentence with plural zeros.
TEST(NarrationPreviewTest, SummarySentenceCountsLinesCharactersAndUnderlines) {
  const std::string forty(40, 'a');
  struct Case {
    const char* name;
    std::vector<ScriptLine> script;
    std::vector<Annotation> annotations;
    std::string summary;
  } cases[] = {
      {"three lines, two underlines",
       {line(0, std::string(50, 'a')), line(2, std::string(30, 'b')), line(4, std::string(40, 'c'))},
       {underline(1, 2, "Save"), underline(3, 4, "Open")},
       "Mix 3 narration lines (120 chars) + 2 underlines onto demo.mp4. Voice: brian. TTS will burn provider "
       "credit when you approve."},
      {"one line, no underline", {line(0, forty)}, {},
       "Mix 1 narration line (40 chars) onto demo.mp4. Voice: brian. TTS will burn provider credit when you "
       "approve."},
      {"one underline is singular", {line(0, forty)}, {underline(1, 2, "Save")},
       "Mix 1 narration line (40 chars) + 1 underline onto demo.mp4. Voice: brian. TTS will burn provider credit "
       "when you approve."},
      {"no lines", {}, {},
       "Mix 0 narration lines (0 chars) onto demo.mp4. Voice: brian. TTS will burn provider credit when you "
       "approve."},
  };
  for (const auto& c : cases) {
    json preview = previewNarration("/x/demo.mp4", c.script, "brian", c.annotations);
    EXPECT_EQ(preview["summary_text"], c.summary) << c.name;
    EXPECT_EQ(preview["line_count"], c.script.size()) << c.name;
    EXPECT_EQ(preview.contains("annotations"), !c.annotations.empty()) << c.name;
    EXPECT_EQ(preview.contains("annotation_count"), !c.annotations.empty()) << c.name;
    // Indexing a non-const json object with a missing key inserts a null, so the count is read
    // only where it is expected to exist.
    if (!c.annotations.empty()) {
      EXPECT_EQ(preview["annotation_count"], c.annotations.size()) << c.name;
    }
  }
}

// The times sit on half a millisecond, which tells rounding up from cutting off: 2.5 ms becomes 3
// and 4062.5 ms becomes 4063. Rounding halves to the even number would give 2 and 4062.
TEST(NarrationPreviewTest, LinesShowMillisecondAnchorsAndGraphemeCounts) {
  // "é" written as e and a combining acute accent is one character.
  json preview = previewNarration("/x/demo.mp4",
                                  {line(0.0025, "Caf\x65\xCC\x81"), line(4.0625, "Go"), line(7, "Done.")}, "brian",
                                  {underline(0.0025, 4.0625, "Save")});
  EXPECT_EQ(preview["lines"], json::parse(R"([{"t": 0.003, "text": "Cafe\u0301", "chars": 4},
                                               {"t": 4.063, "text": "Go", "chars": 2},
                                               {"t": 7, "text": "Done.", "chars": 5}])"));
  // 4 + 2 + 5; counting bytes would give 13 and counting code points 12.
  EXPECT_EQ(preview["total_chars"], 11);
  EXPECT_EQ(preview["annotations"], json::parse(R"([{"t_start": 0.003, "t_end": 4.063, "text": "Save"}])"));
  EXPECT_EQ(preview["voice"], "brian");
}

TEST(NarrationPreviewTest, InputIsShownWithTheHomeFolderExpanded) {
  // Has to exist before the preview is built, since the "~" is expanded during that call.
  testing::ScopedTempHome home;
  json preview = previewNarration("~/clips/demo.mov", {line(1, "Hi")}, "nova", {});
  EXPECT_EQ(preview["input"], (home.path() / "clips/demo.mov").string());
  // The file name follows "onto" directly, which shows that the "clips" folder is kept out of the
  // sentence.
  EXPECT_NE(preview["summary_text"].get<std::string>().find(" onto demo.mov. Voice: nova."), std::string::npos);
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
