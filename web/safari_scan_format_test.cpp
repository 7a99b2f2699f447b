/*
 * Checks how scanned elements become tool names, first on hand-written labels and scans, then on a
 * fixture page. The plain tests fix the slug rules, the numbering of repeated names and the return
 * of unusable input unchanged. The browser test feeds SafariPageAgent::scan into
 * WebRouter::formatSafariScan, so it also notices when the agent's fields and the formatter no
 * longer agree.
 */
#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "browser/testing/scripted_page_test.h"
#include "web/safari_page_agent.h"
#include "web/web_router.h"

namespace vexa {
namespace {

TEST(SafariScanFormat, SlugsKeepLettersAndNumbersOfAnyScript) {
  struct Case {
    std::string label;
    std::string slug;
  };
  // Blank, dash and blank in a row collapse into one underscore. A label with no letter or number
  // falls back to "el". The 60 letters show the default limit of 48.
  const Case cases[] = {
      {"Sign in", "sign_in"},
      {"  Sign-in! ", "sign_in"},
      {"Café", "café"},
      {"Größe 2 — Ärmel", "größe_2_ärmel"},
      {"東京 map", "東京_map"},
      {"", "el"},
      {"!!!", "el"},
      {std::string(60, 'a'), std::string(48, 'a')},
      // The 48th character kept is a separator, which then goes.
      {std::string(47, 'b') + " c", std::string(47, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(WebRouter::slugForLabel(c.label), c.slug) << c.label;
  std::string accents;
  // Each "é" takes two bytes, so a limit counted in bytes would leave two letters instead of four.
  for (int i = 0; i < 10; ++i) accents += "é";
  EXPECT_EQ(WebRouter::slugForLabel(accents, 4), "éééé") << "counted in characters, not bytes";
}

TEST(SafariScanFormat, NamesEveryElementOnceAndKeepsItsId) {
  // Besides the repeated names, the elements cover gaps in the data: an id written as 4.0, a
  // missing kind, an unknown kind without an id, and a kind and label that are numbers and so
  // count as absent.
  json scan = json::parse(R"({"elements":[
      {"id":1,"kind":"button","label":"Save"},
      {"id":2,"kind":"button","label":"Save 2"},
      {"id":3,"kind":"button","label":"Save"},
      {"id":4.0,"label":"Save"},
      {"kind":"toggle","label":""},
      {"id":6,"kind":7,"label":3}],
    "url":"https://shop.example/","title":"Shop","count":6,"version":1,"containers":[{"id":"nav"}]})");
  json formatted = WebRouter::formatSafariScan(scan);
  std::vector<std::pair<std::string, int64_t>> names;
  for (const auto& tool : formatted["tools"]) names.emplace_back(tool["name"], tool["vexa_id"]);
  // The last two both have an empty label and the click prefix, so they share "click_el" and are
  // numbered; the missing id shows as 0.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, int64_t>>{
                       {"click_save", 1}, {"click_save_2", 2}, {"click_save_3", 3}, {"click_save_4", 4},
                       {"click_el", 0}, {"click_el_2", 6}}));
  EXPECT_EQ(formatted["url"], "https://shop.example/");
  EXPECT_EQ(formatted["agent"], "safari");
  EXPECT_EQ(formatted["containers"], scan["containers"]);
  EXPECT_FALSE(formatted.contains("count"));
  EXPECT_FALSE(formatted.contains("version"));

  // An error object, elements that are no array, and an array of non-objects: none is a scan, so
  // each must come back as it was.
  for (const json& passed : {json({{"error", "Safari: AppleScript timed out after 20s — browser may be unresponsive"}}),
                             json({{"elements", "none"}}), json({{"elements", {1, 2}}})})
    EXPECT_EQ(WebRouter::formatSafariScan(passed), passed);
  // An empty list is still a valid scan and yields an empty list of tools.
  EXPECT_EQ(WebRouter::formatSafariScan({{"elements", json::array()}, {"url", "u"}, {"title", "t"}}),
            json({{"tools", json::array()}, {"url", "u"}, {"title", "t"}, {"agent", "safari"}}));
}

class SafariScanFormatInChromium : public testing::ScriptedPageTest {
 protected:
  SafariScanFormatInChromium() : ScriptedPageTest(vexa::testing::testDataDir() + "/safari_agent") {}
};

TEST_F(SafariScanFormatInChromium, TurnsAScannedPageIntoNamedTools) {
  open("/names.html");
  json formatted = WebRouter::formatSafariScan(SafariPageAgent::scan());
  json tools = formatted["tools"];
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool["name"]);
  // "click_sign_in_2_2" arises when a label such as "Sign in 2" finds click_sign_in_2 already
  // given to the second "Sign in", and so takes the next number after its own name.
  EXPECT_EQ(names, (std::vector<std::string>{"click_sign_in", "click_sign_in_2", "click_sign_in_3",
                                             "click_sign_in_2_2", "click_" + std::string(48, 'a'),
                                             "navigate_café", "fill_search_the_shop", "toggle_subscribe",
                                             "click_small", "select_colour"}))
      << formatted.dump();
  EXPECT_EQ(tools[0], json({{"name", "click_sign_in"}, {"label", "Sign in"}, {"vexa_id", 1}, {"can", {"click"}},
                            {"container", "form:Login"}}));
  // The address stays percent-encoded as the page reports it, while the name keeps the accented
  // letter of the label.
  EXPECT_EQ(tools[5]["description"], pages_.url("/caf%C3%A9"));
  EXPECT_EQ(tools[5]["can"], json({"click"}));
  EXPECT_EQ(tools[6]["can"], json({"type"}));
  EXPECT_EQ(tools[6]["placeholder"], "Search the shop");
  EXPECT_EQ(tools[7]["can"], json({"toggle"}));
  EXPECT_EQ(tools[9]["can"], json({"select"}));
  EXPECT_EQ(formatted["title"], "Names fixture");
  EXPECT_EQ(formatted["url"], pages_.url("/names.html"));
}

}  // namespace
}  // namespace vexa
