/*
 * Drives the two narrative actions through the dispatcher and the session-end save by direct call,
 * on a segment folder inside a temporary home. The tests write meta.json and the action log
 * themselves, then compare whole answers and look at what is on disk afterwards. Refusals are
 * checked from both sides: the exact error text, and an earlier narrative.json that stays
 * unchanged. The drafting tests also hold that suggesting writes no file.
 */
#include "tools/narrative_actions.h"

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/test_support.h"
#include "tools/dispatch.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

// Goes through dispatch instead of calling the functions, so the routing of the action names is
// tested too. Each call gets a new router session, and nothing carries over between calls that
// way.
json recording(json arguments) {
  RouterSession session;
  return dispatch("recording", arguments, DispatchContext{nullptr, session}, sharedHandlers());
}

// Three spans without gaps, from 0 over 2.7 and 5.7 to 10. The tests choose recording lengths
// around that end of 10. The keys with an underscore are the draft's hints, left in to show what
// saving does with them.
const char* kValid = R"({"voice":"brian","_note":"drop me","spans":[
    {"t":0,"to":2.7,"op":"cut"},{"t":2.7,"to":5.7,"op":"keep","say":"Open it.","_from":"web.click"},
    {"t":5.7,"to":10,"op":"cut"}]})";

class NarrativeActions : public ::testing::Test {
 protected:
  NarrativeActions() { fs::create_directories(segment); }
  // The assertion ends only this helper when it fails; the test that called it goes on with the
  // failure recorded.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::writeFileAtomically(segment / name, text).ok());
  }
  std::string dir() const { return segment.string(); }

  // Declared before the segment path, which is built from it: members are initialised in the order
  // of their declaration.
  testing::ScopedTempHome home;
  fs::path segment = home.path() / "demo" / "seg-01-example.test";
};

TEST_F(NarrativeActions, SuggestDraftsFromTheLinesThatAreObjects) {
  write("meta.json", R"({"duration": 10, "kind": "browser"})");
  // The log mixes two blank lines, a line that is no JSON, an array, a line ending in a carriage
  // return and a last line without a newline. The carriage return is white space to JSON, so the
  // tool line still parses.
  write("video.actions.jsonl",
        "{\"kind\":\"recording_start\",\"t\":0}\n\n"
        "not json at all\n"
        "[1,2]\n"
        "{\"args\":{\"purpose\":\"open it\"},\"kind\":\"tool\",\"t\":3,\"tool\":\"web.click\"}\r\n"
        "\n{\"kind\":\"recording_stop\",\"t\":9.9}");
  json result = recording({{"action", "suggest_narrative"}, {"dir", dir()}});
  EXPECT_EQ(result["status"], "draft") << result.dump();
  EXPECT_EQ(result["duration"], 10.0);
  EXPECT_EQ(result["hint"],
            "Edit `say` text + tweak span boundaries, then save via recording set_narrative { dir, narrative }. Drop "
            "`_from` and `_note` keys before saving \u2014 they're hints for you, not part of the schema.");
  // The one tool action, at 3 seconds, gives a middle span with a cut on either side.
  ASSERT_EQ(result["narrative"]["spans"].size(), 3u) << result.dump();
  // The line is made from the action's purpose: "open it" gets capitals and a full stop.
  EXPECT_EQ(result["narrative"]["spans"][1]["say"], "Open It.");
  EXPECT_EQ(result["narrative"]["voice"], "brian");
  // Suggesting leaves the folder without a narrative; saving is a separate call.
  EXPECT_FALSE(fs::exists(segment / "narrative.json"));
}

// The cases follow the order of the checks: dir first, then the log, then the duration. With both
// files missing, the log is the one named.
TEST_F(NarrativeActions, SuggestNamesWhatIsMissing) {
  struct Case {
    const char* name;
    std::optional<std::string> meta;
    bool log;
    json dirArgument;
    std::string error;
  };
  std::string metaPath = (segment / "meta.json").string();
  const Case cases[] = {
      {"no dir", R"({"duration":10})", true, nullptr,
       "missing 'dir' (segment dir containing video.actions.jsonl + meta.json)"},
      {"empty dir", R"({"duration":10})", true, "", "missing 'dir' (segment dir containing video.actions.jsonl + meta.json)"},
      {"dir a number", R"({"duration":10})", true, 7,
       "missing 'dir' (segment dir containing video.actions.jsonl + meta.json)"},
      {"no action log, no meta", std::nullopt, false, dir(), "no video.actions.jsonl in " + dir()},
      {"no meta", std::nullopt, true, dir(),
       "couldn't read recording_duration from " + metaPath + " \u2014 is the segment finalized?"},
      {"no duration in meta", R"({"kind":"native"})", true, dir(),
       "couldn't read recording_duration from " + metaPath + " \u2014 is the segment finalized?"},
      {"duration 0", R"({"duration":0})", true, dir(),
       "couldn't read recording_duration from " + metaPath + " \u2014 is the segment finalized?"},
      {"duration a text", R"({"duration":"12.5"})", true, dir(),
       "couldn't read recording_duration from " + metaPath + " \u2014 is the segment finalized?"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote. Removing a file that is not there is no error, so the
    // first pass needs no special treatment.
    fs::remove(segment / "meta.json");
    fs::remove(segment / "video.actions.jsonl");
    if (c.meta) write("meta.json", *c.meta);
    // An empty log is enough to pass the log check, which lets the case reach the duration.
    if (c.log) write("video.actions.jsonl", "");
    json arguments = {{"action", "suggest_narrative"}};
    // A null stands for leaving the key out altogether, as opposed to sending an empty or wrong
    // value.
    if (!c.dirArgument.is_null()) arguments["dir"] = c.dirArgument;
    EXPECT_EQ(recording(arguments), json({{"error", c.error}})) << c.name;
  }
  // An empty log with a duration still drafts.
  write("meta.json", R"({"duration":12.5})");
  write("video.actions.jsonl", "");
  json drafted = recording({{"action", "suggest_narrative"}, {"dir", dir()}});
  // With no actions to keep, one cut covers the whole recording from 0 to 12.5.
  EXPECT_EQ(drafted["narrative"]["spans"], json::parse(R"([{"t":0,"to":12.5,"op":"cut"}])")) << drafted.dump();
}

TEST_F(NarrativeActions, SetSavesAValidNarrativeAsSent) {
  // The spans end at 10, so 0.2 seconds of the recording stay uncovered, and that is accepted.
  write("meta.json", R"({"duration": 10.2})");
  json narrative = json::parse(kValid);
  json result = recording({{"action", "set_narrative"}, {"dir", dir()}, {"narrative", narrative}});
  EXPECT_EQ(result, json({{"status", "narrative_saved"}, {"path", (segment / "narrative.json").string()}, {"spans", 3}}));
  auto saved = base::parseJson(*base::readFile(segment / "narrative.json"));
  // The file equals what was sent, the underscore keys included: saving does not strip the draft's
  // hints.
  EXPECT_EQ(saved, narrative);

  // Without meta.json the end is not checked.
  fs::remove(segment / "meta.json");
  // An end at 60 would be far too long for the 10.2 seconds above, but with meta.json gone nothing
  // contradicts it.
  narrative["spans"][2]["to"] = 60;
  EXPECT_EQ(recording({{"action", "set_narrative"}, {"dir", dir()}, {"narrative", narrative}})["status"],
            "narrative_saved");
}

TEST_F(NarrativeActions, SetRefusesAndLeavesTheEarlierFileAlone) {
  write("meta.json", R"({"duration": 10})");
  // The text is not even JSON, so a write of any narrative over it would show at once.
  write("narrative.json", "earlier narrative");
  json valid = json::parse(kValid);
  json longer = valid;
  // Twice the recording's 10 seconds. The other spans stay valid, so the length alone causes the
  // refusal.
  longer["spans"][2]["to"] = 20;
  struct Case {
    const char* name;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"no dir", {{"narrative", valid}}, "missing 'dir' (segment dir containing video.mp4)"},
      {"missing folder, narrative not looked at", {{"dir", dir() + "-gone"}},
       "segment dir not found: " + dir() + "-gone"},
      {"no narrative", {{"dir", dir()}}, "missing 'narrative' object"},
      {"an array", {{"dir", dir()}, {"narrative", json::array({1})}}, "narrative must be an object"},
      {"a text", {{"dir", dir()}, {"narrative", "spans"}}, "narrative must be an object"},
      {"null", {{"dir", dir()}, {"narrative", nullptr}}, "narrative must be an object"},
      {"past the recording", {{"dir", dir()}, {"narrative", longer}},
       "spans cover [0, 20.0] but recording is only 10.0s \u2014 trim the last span"},
      {"a file as the folder", {{"dir", (segment / "meta.json").string()}, {"narrative", valid}},
       "save failed: cannot create temporary file in " + (segment / "meta.json").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    json arguments = c.arguments;
    arguments["action"] = "set_narrative";
    EXPECT_EQ(recording(arguments), json({{"error", c.error}})) << c.name;
    EXPECT_EQ(base::readFile(segment / "narrative.json"), "earlier narrative") << c.name;
  }
  // Two entries, meta.json and the earlier narrative, mean that no refused call left a temporary
  // file in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(segment), fs::directory_iterator()), 2);
}

// The cases vary the narrative, the presence of a segment folder and the recording's length. Spans
// that end at 10 pass for 10.3 seconds and fail for 30, and an unknown length skips that
// comparison. The last case is wrong in two ways and shows that the narrative's own error comes
// first.
TEST_F(NarrativeActions, TheSessionEndSavesIntoTheSegmentItFinishes) {
  json valid = json::parse(kValid);
  struct Case {
    const char* name;
    json arguments;
    bool withSegment;
    std::optional<double> duration;
    json keys;
    bool written;
  };
  const std::string ignored =
      "narrative ignored \u2014 no demo bag is open. Wrap your flow with recording start_demo first.";
  const Case cases[] = {
      {"saved", {{"note", "n"}, {"narrative", valid}}, true, 10.3, {{"narrative_saved", true}}, true},
      {"no duration from the stop", {{"note", "n"}, {"narrative", valid}}, true, std::nullopt,
       {{"narrative_saved", true}}, true},
      {"failing the checks", {{"note", "n"}, {"narrative", valid}}, true, 30.0,
       {{"narrative_error", "spans cover [0, 10.0] but recording is 30.0s \u2014 extend the last span or add one to "
                            "cover the tail"}},
       false},
      {"no demo open", {{"note", "n"}, {"narrative", valid}}, false, std::nullopt, {{"narrative_error", ignored}}, false},
      {"no demo and not an object", {{"note", "n"}, {"narrative", 3}}, false, std::nullopt,
       {{"narrative_error", "narrative must be an object"}}, false},
  };
  for (const auto& c : cases) {
    // Without this a file saved by an earlier case would pass for one written by the current case.
    fs::remove(segment / "narrative.json");
    auto outcome = sessionNarrative(c.arguments, c.withSegment ? std::optional(segment) : std::nullopt, c.duration);
    ASSERT_TRUE(outcome) << c.name;
    json result = {{"status", "ended"}};
    outcome->addTo(result);
    // The status set beforehand must survive, so the comparison covers the whole answer: one added
    // key and nothing else.
    json expected = c.keys;
    expected["status"] = "ended";
    EXPECT_EQ(result, expected) << c.name;
    EXPECT_EQ(fs::exists(segment / "narrative.json"), c.written) << c.name;
  }
  // With a folder and a length but no narrative there is no outcome at all, which differs from an
  // outcome that carries an error.
  EXPECT_FALSE(sessionNarrative({{"note", "n"}}, segment, 10.0));

  // The narrative is valid and only the folder is missing, so the failure comes from the save
  // itself.
  auto gone = sessionNarrative({{"narrative", valid}}, segment / "gone", 10.0);
  ASSERT_TRUE(gone);
  // rfind with position 0 matches only at the start of the text; the rest names the path and the
  // system's reason and is left unchecked.
  EXPECT_EQ(gone->error.value_or("").rfind("narrative validation passed but save failed: cannot create temporary file", 0),
            0u)
      << gone->error.value_or("");
  // A failed save does not create the missing folder.
  EXPECT_FALSE(fs::exists(segment / "gone"));
}

}  // namespace
}  // namespace vexa::tools
