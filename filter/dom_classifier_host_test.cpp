/*
 * Runs the host against small classifiers generated once for the suite, and checks it through its
 * lookups and its log lines. The suite's setup builds a working folder and two damaged copies, and
 * each test picks the folders its host searches. Covered are the absent classifier, the single
 * load, the wording of query and tool features, the replacement of the maps, and use from several
 * threads during a load. Tests that need a class call warmUp first, because no pass starts a load
 * itself.
 */
#include "filter/dom_classifier_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "filter/ax_nodes_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

using testing::occurrences;

using testing::axNode;

// Takes the node by value, so the caller's copy keeps its id. Erasing the key yields a node with
// no id at all, which is a different case from an empty one.
json withoutId(json node) {
  node.erase("nodeId");
  return node;
}

json tool(const std::string& name, const std::string& type, const std::string& label) {
  return {{"name", name}, {"type", type}, {"label", label}};
}

// The generated tiny classifier (each seed string predicts its own label
// with confidence 1), and copies of it: one without labels.json, one whose
// vocabulary sends the word " name='Boom'" past the model's rows, so any
// batch holding it fails.
class DOMClassifierHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(*base::makeTempDir("vexa-dom-classifier-host-"));
    // The generator is a script in the source tree, so the suite needs the sources at hand as well
    // as the test binary.
    auto run = base::runProcess(
        {vexa::testing::sourceDir() + "/scripts/make-tiny-dom-classifier", (*root_ / "tiny").string()});
    ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error());
    // Without options, std::filesystem::copy copies the files directly inside the folder and does
    // not descend, which is enough for a flat classifier folder.
    fs::copy(*root_ / "tiny", *root_ / "unlabelled");
    fs::remove(*root_ / "unlabelled" / "labels.json");
    fs::copy(*root_ / "tiny", *root_ / "poisoned");
    auto vocab = json::parse(*base::readFile(*root_ / "tiny" / "vocab.json"));
    // U+0120 is how byte-level BPE vocabularies write a leading space, so this key is the word
    // together with the space before it.
    vocab["model"]["vocab"]["\u0120name='Boom'"] = 99999;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test loads it.
    std::ofstream(*root_ / "poisoned" / "vocab.json", std::ios::trunc) << vocab.dump();
  }
  static void TearDownTestSuite() {
    // Errors of the cleanup are dropped, so a leftover folder cannot fail the suite.
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }
  static fs::path folder(const char* name) { return *root_ / name; }

  static fs::path* root_;
};

fs::path* DOMClassifierHostTest::root_ = nullptr;

// Compares two ways of having no classifier: a host that was never warmed up, although its folder
// is good, and one whose load failed.
TEST_F(DOMClassifierHostTest, WithoutAClassifierPassesOnlyCountAndLookupsFindNothing) {
  DOMClassifierHost unloaded({folder("tiny")});
  testing::LogCapture log;
  DOMClassifierHost missing({folder("unlabelled")});
  missing.warmUp();
  // The second call must not try again, which the single "load failed" line below confirms.
  missing.warmUp();
  std::string loadLog = log.text();
  EXPECT_EQ(occurrences(loadLog, "load failed: "), 1u) << loadLog;
  EXPECT_NE(loadLog.find("missing bundled artifact(s) in Resources/dom_classifier"), std::string::npos) << loadLog;
  EXPECT_EQ(missing.loadedClassifier(), nullptr);

  // Both hosts get the same passes, so each expected observe line appears twice in the log, once
  // per host.
  for (DOMClassifierHost* host : {&unloaded, &missing}) {
    host->observe(json::array({axNode("1", "main", "", {"2"}), axNode("2", "button", "Go")}), "scan");
    host->classifyTools(json::array({tool("click_go", "button", "Go")}), "scan");
    EXPECT_TRUE(host->scoreQueryIntent("add to cart", 5).empty());
    EXPECT_FALSE(host->predictionForFeature("2"));
    EXPECT_FALSE(host->predictionForTool("click_go"));
  }
  // Cuts off what was logged during the load, so the counts below concern the passes alone.
  std::string passes = log.text().substr(loadLog.size());
  EXPECT_EQ(occurrences(passes, "observe[scan] nodes=2 candidates=2 extract="), 2u) << passes;
  // Both roles occur once, so the tie is settled by name and button comes before main.
  EXPECT_NE(passes.find("ms [button=1 main=1]"), std::string::npos) << passes;
  // Both the success and the failure line of a batch begin with this text, so its absence shows
  // that no batch was logged.
  EXPECT_EQ(passes.find("classify["), std::string::npos) << passes;
}

TEST_F(DOMClassifierHostTest, LoadsOnceAndSmokeTests) {
  testing::LogCapture log;
  // The first folder lacks its labels and has to be skipped without an error, so that the second
  // one is loaded.
  DOMClassifierHost host({folder("unlabelled"), folder("tiny")});
  // Asking for the classifier waits for a load but does not start one, so there is none yet.
  EXPECT_EQ(host.loadedClassifier(), nullptr);
  host.warmUp();
  host.warmUp();
  auto classifier = host.loadedClassifier();
  ASSERT_NE(classifier, nullptr);
  std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[dom-classifier] loaded in "), 1u) << text;
  // The smoke feature is one of the generator's seed strings, hence the confidence of exactly
  // 1.000.
  EXPECT_NE(text.find("smoke predict 'role=button name='Add to Cart' in=section' \u2192 cart_action conf=1.000 in "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("load failed"), std::string::npos) << text;
}

// The feature string built from a query is not visible from outside, so the test feeds the
// expected string to the classifier directly and compares labels and scores.
TEST_F(DOMClassifierHostTest, AQueryIsReadAsATitledButtonInMain) {
  DOMClassifierHost host({folder("tiny")});
  host.warmUp();
  auto classifier = host.loadedClassifier();
  ASSERT_NE(classifier, nullptr);
  struct Case {
    const char* query;
    const char* feature;
  };
  // The cases cover outer blanks, a stop word in first place, an escaped apostrophe and an escaped
  // backslash. In "O'Brien's" the inner B is lowered as well, since only the first letter of a
  // word is raised.
  const Case cases[] = {
      {"  add to cart \n", "role=button name='Add to Cart' in=main"},
      {"the price of it", "role=button name='The Price of It' in=main"},
      {"O'Brien's", "role=button name='O\\'brien\\'s' in=main"},
      {"back\\slash", "role=button name='Back\\\\slash' in=main"},
  };
  for (const Case& c : cases) {
    auto expected = classifier->predictTopK(c.feature, 3);
    ASSERT_TRUE(expected) << c.query;
    auto predictions = host.scoreQueryIntent(c.query, 3);
    ASSERT_EQ(predictions.size(), expected->size()) << c.query;
    for (size_t i = 0; i < predictions.size(); ++i) {
      EXPECT_EQ(predictions[i].label, (*expected)[i].label) << c.query;
      // Exact equality is right for these floats: the same string through the same model takes the
      // same arithmetic.
      EXPECT_EQ(predictions[i].confidence, (*expected)[i].confidence) << c.query;
    }
  }
  EXPECT_EQ(host.scoreQueryIntent("add to cart", 1)[0].label, "cart_action");
  // U+2003 is an em space, so this passes only if the trimming knows Unicode blanks and not just
  // ASCII ones.
  EXPECT_TRUE(host.scoreQueryIntent(" \n\u2003", 5).empty());

  // A tab does not start a new word, accented letters change case too, and a text of spaces only
  // is returned untouched.
  const std::pair<const char*, const char*> titles[] = {
      {"add to cart", "Add to Cart"}, {"iPhone case", "Iphone Case"}, {"  of  the  ", "Of the"},
      {"a\tb c", "A\tb C"},           {"ÉTÉ à paris", "Été À Paris"}, {"   ", "   "},
  };
  for (const auto& [text, titled] : titles) EXPECT_EQ(DOMClassifierHost::titleCase(text), titled) << text;
}

TEST_F(DOMClassifierHostTest, ToolFeatureStrings) {
  struct Case {
    json tool;
    std::optional<std::string> feature;
  };
  // One character over the limit of 60 and one exactly at it: the first is cut to 59 and an
  // ellipsis, the second stays whole.
  const std::string label61 = std::string(61, 'x');
  const std::string label60 = std::string(60, 'y');
  // Besides the plain mappings, the table holds the edges of each part: a container of "c-" adds
  // no " in=", "c-7" keeps its number, and inner double spaces survive. A numeric type falls
  // through to the signature, whose role is empty, so there is no feature.
  const Case cases[] = {
      {{{"type", "input"}, {"label", "  Email address "}, {"container", "c-form-2"}},
       "role=textbox name='Email address' in=form"},
      {{{"type", "select"}, {"label", "Country"}}, "role=combobox name='Country'"},
      {{{"type", "textarea"}, {"label", "Note"}, {"container", "c-main"}}, "role=textbox name='Note' in=main"},
      {{{"signature", "role=link label=Home"}, {"label", "Home"}, {"container", "c-results-12"}},
       "role=link name='Home' in=results"},
      {{{"type", ""}, {"signature", "role=select"}, {"label", "Size"}, {"container", "nav-3"}},
       "role=combobox name='Size' in=nav"},
      {{{"type", "button"}, {"label", "a  b"}, {"container", "c-7"}}, "role=button name='a  b' in=7"},
      {{{"type", "button"}, {"label", "It's"}, {"container", "c-"}}, "role=button name='It\\'s'"},
      {{{"type", "button"}, {"label", label61}}, "role=button name='" + label61.substr(0, 59) + "\u2026'"},
      {{{"type", "button"}, {"label", label60}}, "role=button name='" + label60 + "'"},
      {{{"type", 3}, {"signature", "role= label=Home"}, {"label", "Home"}}, std::nullopt},
      {{{"type", "button"}, {"label", " \n "}}, std::nullopt},
      {{{"type", "button"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DOMClassifierHost::toolFeatureString(c.tool), c.feature) << c.tool.dump();
}

// Uses the poisoned folder because its classifier works for ordinary names and fails on demand for
// "Boom", so one host can show both a replaced map and a kept one.
TEST_F(DOMClassifierHostTest, EachPassReplacesItsMapAndAFailingBatchLeavesIt) {
  DOMClassifierHost host({folder("poisoned")});
  host.warmUp();
  testing::LogCapture log;

  json heading = axNode("2", "heading", "Latest news");
  heading["properties"] = json::array({{{"name", "level"}, {"value", {{"value", 2}}}}});
  // Five nodes go in and four stay, because the banner repeats id "1". Three become candidates,
  // the StaticText node not being one. The footer has no id, so it is counted in the log but
  // cannot be looked up.
  host.observe(json::array({axNode("1", "main", "", {"2"}), heading, axNode("1", "banner"),
                            withoutId(axNode("", "contentinfo")), axNode("3", "StaticText", "Latest news")}),
               "fuse-scan");
  // The tool without a name is dropped, which leaves n=3. Two of those share click_cart, so the
  // map ends up with two entries.
  host.classifyTools(json::array({tool("click_cart", "button", "Add to Cart"), tool("", "button", "Buy now"),
                                  tool("click_sort", "select", "Sort by"), tool("click_cart", "link", "Sign in")}),
                     "scan");
  std::string scanLog = log.text();
  EXPECT_NE(scanLog.find("observe[fuse-scan] nodes=4 candidates=3 extract="), std::string::npos) << scanLog;
  EXPECT_NE(scanLog.find("classify[fuse-scan] n=3 in "), std::string::npos) << scanLog;
  EXPECT_NE(scanLog.find("avgConf=1.000 high>0.85=3 low<0.45=0 [footer_landmark=1 heading=1 main_landmark=1]"),
            std::string::npos)
      << scanLog;
  EXPECT_NE(scanLog.find("classify[scan dom] n=3 in "), std::string::npos) << scanLog;

  // Turns a missing prediction into the word "none", so that a failed comparison prints something
  // readable.
  auto predicted = [&](std::optional<DOMClassifierHost::Prediction> prediction) {
    return prediction ? prediction->label : std::string("none");
  };
  // Had the banner with the same id replaced the first node, this would not be the main landmark.
  EXPECT_EQ(predicted(host.predictionForFeature("1")), "main_landmark");
  EXPECT_EQ(predicted(host.predictionForFeature("2")), "heading");
  EXPECT_EQ(predicted(host.predictionForFeature("")), "none");
  EXPECT_EQ(predicted(host.predictionForTool("click_cart")), "auth_action");  // the later tool of the name
  EXPECT_NE(predicted(host.predictionForTool("click_sort")), "none");
  EXPECT_EQ(predicted(host.predictionForTool("")), "none");

  // Three failures in a row: a node batch, a tool batch, and a node list whose id is a number and
  // so cannot be decoded.
  host.observe(json::array({axNode("9", "button", "Boom")}), "drill");
  host.classifyTools(json::array({tool("click_boom", "button", "Boom")}), "scan");
  host.observe(json::array({json{{"nodeId", 9}}}), "drill");
  std::string failures = log.text().substr(scanLog.size());
  EXPECT_NE(failures.find("[dom-classifier] classify[drill] predictBatch failed: "), std::string::npos) << failures;
  EXPECT_NE(failures.find("[dom-classifier] classify[scan dom] predictBatch failed: "), std::string::npos) << failures;
  EXPECT_NE(failures.find("[dom-classifier] observe[drill] decode failed: "), std::string::npos) << failures;
  // Both maps still answer from the first passes, which shows that a failure discards nothing.
  EXPECT_EQ(predicted(host.predictionForFeature("2")), "heading");
  EXPECT_EQ(predicted(host.predictionForTool("click_cart")), "auth_action");

  // A successful pass drops the ids of the earlier page and leaves the tool map alone, since the
  // two are replaced independently.
  host.observe(json::array({axNode("5", "dialog", "", {"6"}), axNode("6", "button", "Close")}), "drill");
  EXPECT_EQ(predicted(host.predictionForFeature("6")), "dismiss_action");
  EXPECT_EQ(predicted(host.predictionForFeature("2")), "none");
  EXPECT_EQ(predicted(host.predictionForTool("click_cart")), "auth_action");
}

// Mostly valuable under a thread checker: passes, queries and lookups overlap with two warmUp
// calls.
TEST_F(DOMClassifierHostTest, PassesAndLookupsRunFromManyThreadsWhileItLoads) {
  DOMClassifierHost host({folder("tiny")});
  json nodes = json::array({axNode("1", "main", "", {"2"}), axNode("2", "button", "Buy now")});
  json tools = json::array({tool("click_buy", "button", "Buy now")});
  std::vector<std::thread> threads;
  threads.emplace_back([&] { host.warmUp(); });
  // The odd two of the four threads write the maps and the even two read them. t is captured by
  // value because the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Nothing is asserted inside the threads, since a round may fall before or after the end of
      // the load and either outcome is correct.
      for (int i = 0; i < 20; ++i) {
        if (t % 2) {
          host.observe(nodes, "drill");
          host.classifyTools(tools, "scan");
        } else {
          host.scoreQueryIntent("buy now", 3);
          host.predictionForFeature("2");
          host.predictionForTool("click_buy");
        }
      }
    });
  threads.emplace_back([&] { host.warmUp(); });
  // After the joins the load is over, so the passes below are certain to have a classifier and
  // their results can be checked.
  for (auto& thread : threads) thread.join();
  host.observe(nodes, "drill");
  host.classifyTools(tools, "scan");
  ASSERT_TRUE(host.predictionForFeature("2"));
  EXPECT_EQ(host.predictionForFeature("2")->label, "buy_action");
  EXPECT_EQ(host.predictionForTool("click_buy")->label, "buy_action");
}

}  // namespace
}  // namespace vexa
