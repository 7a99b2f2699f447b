/*
 * Feeds small hand-made action logs to draftFromActionLog and compares the resulting spans. The
 * helpers tool and burst build the rows, and spansOf flattens a draft into short lines so that a
 * table case can state its whole expected result. Drafts from the table also go through validate,
 * which ties the generator to the rules for saved narratives. Two further tests look at the raw
 * JSON and at independence from row order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "video/narrative.h"

namespace vexa {
namespace {

// A draft's spans in one line each: "cut 0-1.7", "keep 1.7-4.7 Click. <web.click>".
std::vector<std::string> spansOf(const json& draft) {
  std::vector<std::string> lines;
  for (const auto& span : draft["spans"]) {
    std::ostringstream line;
    // A stream prints a double with six significant digits by default, so tiny rounding errors in
    // the computed times do not show in these lines.
    line << span["op"].get<std::string>() << " " << span["t"].get<double>() << "-" << span["to"].get<double>();
    // Cuts carry neither key, so `_from` is read only once `say` is known to be there.
    if (span.contains("say")) line << " " << span["say"].get<std::string>() << " <" << span["_from"].get<std::string>() << ">";
    lines.push_back(line.str());
  }
  return lines;
}

// The draft reads the kind, time, name and arguments; `result` and `dur` only fill out the row.
json tool(double t, const std::string& name, json args = json::object()) {
  return {{"kind", "tool"}, {"t", t}, {"tool", name}, {"args", std::move(args)}, {"result", "ok"}, {"dur", 0.1}};
}

// Passing nullopt leaves `primary_status` out altogether, which is a different case from a failing
// status.
json burst(double t, json calls, std::optional<int> status = 200) {
  json row = {{"kind", "net_burst_end"}, {"t", t}, {"api_calls", std::move(calls)}, {"requests", 3}};
  if (status) row["primary_status"] = *status;
  return row;
}

struct DraftCase {
  const char* name;
  std::vector<json> rows;
  double duration;
  std::vector<std::string> spans;
};

const json kApi = json::array({"https://example.test/api/items"});

// Most expected times follow from two leads of 0.3 and a keep of 3. The burst at 8 gives a moment
// at 7.7 and a keep from 7.4, whose end at 10.4 is capped to 10. A click at 2 accepts bursts up to
// 7, so the one at 7.01 becomes a moment of its own, with a keep from 6.41.
const std::vector<DraftCase>& draftCases() {
  // Where one burst explains two calls, both moments land on 3.7 and thinning drops the second. A
  // call at 12 would start its keep at 11.7, past the end at 10, so it is skipped and the tail is
  // still cut from 4.7.
  static const std::vector<DraftCase> cases = {
      {"no rows", {}, 10, {"cut 0-10"}},
      {"no rows and no length", {}, 0, {}},
      {"one click", {tool(2, "web.click")}, 10, {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-10"}},
      {"a purpose", {tool(2, "web.click", {{"purpose", "open the pricing page"}})}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Open The Pricing Page. <web.click>", "cut 4.7-10"}},
      {"an intent", {tool(2, "web.click", {{"intent", "buy it"}})}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Buy It. <web.click>", "cut 4.7-10"}},
      {"an empty purpose over an intent", {tool(2, "web.click", {{"purpose", ""}, {"intent", "buy it"}})}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 . <web.click>", "cut 4.7-10"}},
      {"the rest of each word lower case", {tool(2, "web.click", {{"purpose", "check the PR list"}})}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Check The Pr List. <web.click>", "cut 4.7-10"}},
      {"words split at blanks and line breaks only",
       {tool(2, "web.click", {{"purpose", "éDIT\tdon't-stop\nnow"}})}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Édit\tDon't-stop\nNow. <web.click>", "cut 4.7-10"}},
      {"an action name made readable", {tool(2, "recording.start_demo")}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Start Demo. <recording.start_demo>", "cut 4.7-10"}},
      {"a read-only call", {tool(2, "web.scan")}, 10, {"cut 0-10"}},
      {"a moment 0.3 s after the last is dropped", {tool(2, "web.click"), tool(2.3, "web.type")}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-10"}},
      {"moments 0.5 s apart make adjacent keeps", {tool(2, "web.click"), tool(2.5, "web.type")}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "keep 4.7-7.7 Type. <web.type>", "cut 7.7-10"}},
      {"a page load moves the click's moment", {tool(2, "web.click"), burst(3.5, kApi)}, 10,
       {"cut 0-2.9", "keep 2.9-5.9 Click. <web.click>", "cut 5.9-10"}},
      {"a failed load is neither attached nor a moment", {tool(2, "web.click"), burst(3.5, kApi, 404)}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-10"}},
      {"a burst without API calls is ignored", {tool(2, "web.click"), burst(3.5, json::array())}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-10"}},
      {"a page load of its own, cut short by the end", {burst(8, kApi)}, 10,
       {"cut 0-7.4", "keep 7.4-10 Page loaded. <burst:https://example.test/api/items>"}},
      {"a burst without status counts", {burst(8, kApi, std::nullopt)}, 10,
       {"cut 0-7.4", "keep 7.4-10 Page loaded. <burst:https://example.test/api/items>"}},
      {"a page load at 0.1 starts at 0", {burst(0.1, kApi)}, 10,
       {"keep 0-3 Page loaded. <burst:https://example.test/api/items>", "cut 3-10"}},
      {"a burst 5 s after the call is attached", {tool(2, "web.click"), burst(7, kApi)}, 10,
       {"cut 0-6.4", "keep 6.4-9.4 Click. <web.click>", "cut 9.4-10"}},
      {"a burst 5.01 s after the call is not", {tool(2, "web.click"), burst(7.01, kApi)}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-6.41",
        "keep 6.41-9.41 Page loaded. <burst:https://example.test/api/items>", "cut 9.41-10"}},
      {"one burst explains two calls", {tool(2, "web.click"), tool(3, "web.type"), burst(4, kApi)}, 10,
       {"cut 0-3.4", "keep 3.4-6.4 Click. <web.click>", "cut 6.4-10"}},
      {"rows logged past the end add nothing", {tool(2, "web.click"), tool(12, "web.type")}, 10,
       {"cut 0-1.7", "keep 1.7-4.7 Click. <web.click>", "cut 4.7-10"}},
  };
  return cases;
}

TEST(NarrativeDraft, SpansFromTheActionLog) {
  for (const auto& c : draftCases()) {
    // The keep length is left at its default of 3 seconds, which the expected spans rely on.
    json draft = Narrative::draftFromActionLog(c.rows, c.duration);
    EXPECT_EQ(spansOf(draft), c.spans) << c.name;
    // Whatever the log held, the draft passes the checks an agent's save runs.
    if (c.duration > 0) {
      // A recording of length 0 yields no spans, and validate refuses an empty array, so that case
      // is held back from this check.
      EXPECT_EQ(Narrative::validate(draft, c.duration), std::nullopt) << c.name;
    }
  }
}

TEST(NarrativeDraft, TheDraftHasItsThreeKeys) {
  json draft = Narrative::draftFromActionLog({tool(2, "web.click")}, 10);
  EXPECT_EQ(draft.size(), 3u);
  EXPECT_EQ(draft["voice"], "brian");
  EXPECT_EQ(draft["_note"],
            "Suggested draft. Replace `say` text with your own; the `_from` hint shows where each moment came from. "
            "Drop `_from` and `_note` before saving.");
  // Here the JSON values are compared directly, without the rounding of spansOf. The integer 0 in
  // the parsed text equals the draft's floating-point 0, because JSON numbers compare by value.
  EXPECT_EQ(draft["spans"][1], json::parse(R"({"t":1.7,"to":4.7,"op":"keep","say":"Click.","_from":"web.click"})"));
  EXPECT_EQ(draft["spans"][0], json::parse(R"({"t":0,"to":1.7,"op":"cut"})"));
}

// The click at 2 takes the burst at 3.5 and starts its keep at 2.9; the call at 5 takes the one at
// 8.4 and starts at 7.8. Neither burst is left over to make a "Page loaded." span.
TEST(NarrativeDraft, RowsInAnyOrderGiveTheSameDraft) {
  std::vector<json> rows = {json{{"kind", "recording_start"}, {"t", 0}},
                            tool(2, "web.click", {{"purpose", "open it"}}),
                            json{{"kind", "net_burst_start"}, {"t", 3}},
                            burst(3.5, kApi),
                            tool(5, "web.type"),
                            burst(8.4, kApi, std::nullopt),
                            json{{"kind", "tool"}, {"tool", "web.fill"}},  // no time: sorts as 0, makes no moment
                            json{{"kind", "recording_stop"}, {"t", 9.9}}};
  json sorted = Narrative::draftFromActionLog(rows, 10);
  std::vector<json> shuffled(rows.rbegin(), rows.rend());
  // Reversing and then rotating by three gives an order that is neither ascending nor descending.
  // The two rows that sort as 0 may change places, which is harmless because neither makes a
  // moment.
  std::rotate(shuffled.begin(), shuffled.begin() + 3, shuffled.end());
  EXPECT_EQ(Narrative::draftFromActionLog(shuffled, 10), sorted);
  std::vector<std::string> expected = {"cut 0-2.9", "keep 2.9-5.9 Open It. <web.click>", "cut 5.9-7.8",
                                       "keep 7.8-10 Type. <web.type>"};
  EXPECT_EQ(spansOf(sorted), expected);
}

}  // namespace
}  // namespace vexa
