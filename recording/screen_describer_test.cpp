// The screen description over a fake screenshot service, session,
// recogniser, classifier and accessibility tree; the reading order; and
// saliency on drawn pictures.
#include "recording/screen_describer.h"

#include <gtest/gtest.h>

#include <numbers>
#include <random>

#include "base/crypto.h"
#include "base/log_capture.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "recording/recognition_test_support.h"
#include "recording/salient_region.h"

namespace vexa {
namespace {

using platform::PixelBox;
using platform::RunningApplication;

// Returns whatever the test put into answer, tags or an Error, and ignores the picture.
class FakeClassifier : public platform::ImageClassifier {
 public:
  Result<std::vector<platform::ImageClassification>> answer = std::vector<platform::ImageClassification>{};
  Result<std::vector<platform::ImageClassification>> classify(const platform::RgbaImage&) override { return answer; }
};

// A uniform page, so descriptions made from it carry no salient region unless a test draws
// something else.
std::string plainPng(int width = 120, int height = 80) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  return testing::pngBytes(image);
}

// Size and confidence are fixed; the tests vary the text and the corner, which decide the order.
platform::RecognizedLine line(const std::string& text, std::int64_t x, std::int64_t y) {
  return {text, 0.9f, PixelBox{x, y, 40, 10}};
}

class ScreenDescriberTest : public ::testing::Test {
 protected:
  // The same size as the default plainPng, so the recogniser's answer fits the picture it is
  // given.
  void SetUp() override {
    recognizer->answer.width = 120;
    recognizer->answer.height = 80;
  }

  // Both functions hold copies, so the returned sources stay usable after the arguments are gone.
  ScreenDescriber::Sources sources(json shot, std::optional<RunningApplication> target = std::nullopt) {
    return {[shot] { return shot; }, [target] { return target; }};
  }
  static json browserShot() { return {{"__image__", base::base64Encode(plainPng())}}; }

  // Installs a tree for one application. A null window leaves the application without a focused
  // one; otherwise the link points at the id "w", so the window passed in has to carry that id.
  void focusedWindow(pid_t pid, const json& window) {
    json tree{{"id", "app"}, {"role", "AXApplication"}};
    if (!window.is_null()) {
      tree["children"] = json::array({window});
      tree["links"] = {{"AXFocusedWindow", "w"}};
    }
    accessibility.reset();  // restores what was there before, so it goes first
    accessibility = std::make_unique<platform::ScopedBackend<platform::Accessibility>>(
        platform::fake::FakeAccessibility::fromJson({{"apps", {{{"pid", pid}, {"tree", tree}}}}}));
  }

  std::shared_ptr<testing::FakeTextRecognizer> recognizer = std::make_shared<testing::FakeTextRecognizer>();
  std::shared_ptr<FakeClassifier> classifier = std::make_shared<FakeClassifier>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  // The backends are built from the fakes above, and members are initialised in order of
  // declaration, so they have to stay below them.
  platform::ScopedBackend<platform::TextRecognizer> recognizerBackend{recognizer};
  platform::ScopedBackend<platform::ImageClassifier> classifierBackend{classifier};
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  // Empty until focusedWindow runs; a test whose description gets as far as the window title calls
  // that first.
  std::unique_ptr<platform::ScopedBackend<platform::Accessibility>> accessibility;
  testing::LogCapture log;
};

TEST_F(ScreenDescriberTest, NoApplicationAtAllIsUnknownAndABrowserPageHasNoSizes) {
  // No target is passed and nothing is in front, so neither source of an application has an
  // answer.
  focusedWindow(1, nullptr);
  auto description = ScreenDescriber::describe(sources(browserShot()));
  EXPECT_EQ(description["app"], "Unknown");
  EXPECT_EQ(description["bundle_id"], "");
  EXPECT_EQ(description["window_title"], "");
  // The summary shrinks to the name alone: no dash for the empty title, and no headings for the
  // missing lines and tags.
  EXPECT_EQ(description["summary"], "Unknown");
  EXPECT_EQ(description["ocr_top_lines"], json::array());
  EXPECT_EQ(description["image_tags"], json::array());
  EXPECT_FALSE(description.contains("image_width"));
  EXPECT_FALSE(description.contains("image_height"));
  EXPECT_FALSE(description.contains("salient_region")) << "a plain white page holds nothing to look at";
}

TEST_F(ScreenDescriberTest, TheApplicationAndItsFocusedWindowTitle) {
  RunningApplication mail{42, "Mail", "org.example.Mail"};
  RunningApplication front{77, "Files", std::nullopt};
  workspace->addRunning(front);
  // Files stays in front for all the cases, so those with Mail as target also show that the target
  // wins.
  workspace->setFrontmost(77);
  json shot = browserShot();
  // Unlike a browser shot, this one reports its sizes, and they must come through unchanged.
  shot["image_width"] = 120;
  shot["image_height"] = 80;
  struct Case {
    const char* name;
    std::optional<RunningApplication> target;
    pid_t windowPid;
    json window;
    std::string app, bundle, title, summary;
  } cases[] = {
      {"attached, titled", mail, 42, {{"id", "w"}, {"role", "AXWindow"}, {"title", "Inbox"}}, "Mail",
       "org.example.Mail", "Inbox", "Mail \u2014 Inbox"},
      {"attached, empty title", mail, 42, {{"id", "w"}, {"role", "AXWindow"}, {"title", ""}}, "Mail",
       "org.example.Mail", "", "Mail"},
      {"title unreadable", mail, 42, {{"id", "w"}, {"role", "AXWindow"}, {"title", "x"}, {"fail", {"AXTitle"}}},
       "Mail", "org.example.Mail", "", "Mail"},
      {"no focused window", mail, 42, nullptr, "Mail", "org.example.Mail", "", "Mail"},
      {"frontmost without bundle", std::nullopt, 77, {{"id", "w"}, {"role", "AXWindow"}, {"title", "Home"}}, "Files",
       "", "Home", "Files \u2014 Home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree replaces the one of the case before, so no window is left over from it.
    focusedWindow(c.windowPid, c.window);
    auto description = ScreenDescriber::describe(sources(shot, c.target));
    EXPECT_EQ(description["app"], c.app);
    EXPECT_EQ(description["bundle_id"], c.bundle);
    EXPECT_EQ(description["window_title"], c.title);
    EXPECT_EQ(description["summary"], c.summary);
    EXPECT_EQ(description["image_width"], 120);
    EXPECT_EQ(description["image_height"], 80);
  }
}

TEST_F(ScreenDescriberTest, LinesInReadingOrderWithoutRepeatsOrSingleCharacters) {
  focusedWindow(1, nullptr);
  // "left" and "right" are 12 pixels apart and share a row; "second row" is 13 below "right" and
  // starts another. "LEFT" is a repeat, and "x" and the accented letter are single characters.
  // Eight lines then fill the list, so "eight" and "nine" fall out.
  recognizer->answer.lines = std::vector<platform::RecognizedLine>{
      line("second row", 20, 113), line("right", 200, 100), line("left", 10, 112), line("LEFT", 300, 300),
      line("x", 0, 0),             line("é\u0301", 0, 1),  line("third", 0, 400), line("four", 0, 500),
      line("five", 0, 600),        line("six", 0, 700),    line("seven", 0, 800), line("eight", 0, 900),
      line("nine", 0, 1000),
  };
  auto description = ScreenDescriber::describe(sources(browserShot()));
  EXPECT_EQ(description["ocr_top_lines"],
            json({"left", "right", "second row", "third", "four", "five", "six", "seven"}));
  // The summary shows three of the eight lines.
  EXPECT_EQ(description["summary"], "Unknown | on screen: left \u00b7 right \u00b7 second row");
}

TEST_F(ScreenDescriberTest, TagsAboveTheFloorBestFirstAtMostFive) {
  focusedWindow(1, nullptr);
  // Six of the seven reach the floor, one more than the list holds, so "document" goes as the
  // weakest and "outdoor" for being below the floor.
  classifier->answer = std::vector<platform::ImageClassification>{
      {"document", 0.3f}, {"outdoor", 0.29f}, {"screen", 0.9f}, {"text", 0.8f},
      {"paper", 0.5f},    {"sky", 0.4f},      {"wall", 0.35f},
  };
  recognizer->answer.lines = std::vector<platform::RecognizedLine>{line("Hello there", 0, 0)};
  auto description = ScreenDescriber::describe(sources(browserShot()));
  std::vector<std::string> labels;
  for (const auto& tag : description["image_tags"]) labels.push_back(tag["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"screen", "text", "paper", "sky", "wall"}));
  // Exact equality holds because the float is only widened to double on its way into the JSON, not
  // rounded.
  EXPECT_EQ(description["image_tags"][0]["confidence"].get<double>(), static_cast<double>(0.9f));
  EXPECT_EQ(description["summary"], "Unknown | on screen: Hello there | looks like: screen, text, paper");

  // Here the limit is out of play: "document" sits exactly on the floor and passes, so the one tag
  // shows that the floor is inclusive.
  classifier->answer = std::vector<platform::ImageClassification>{{"document", 0.3f}, {"outdoor", 0.29f}};
  EXPECT_EQ(ScreenDescriber::classify({1, 1, {0, 0, 0, 255}}, 5).size(), 1u);

  // A classifier that fails costs only the tags; the description is still made, and the reason
  // goes to the log.
  classifier->answer = Error{"model missing"};
  EXPECT_EQ(ScreenDescriber::describe(sources(browserShot()))["image_tags"], json::array());
  EXPECT_TRUE(log.contains("[ERROR][describe] classify failed: model missing"));
}

TEST_F(ScreenDescriberTest, FailuresOfTheScreenshot) {
  std::string png = base::base64Encode(plainPng());
  // The expected value is the whole object, so the first case also shows that image_width does not
  // travel along with an error.
  struct Case {
    const char* name;
    json shot;
    json expected;
  } cases[] = {
      {"error passed on alone", {{"error", "no active session"}, {"image_width", 3}}, {{"error", "no active session"}}},
      {"a line break in the Base64", {{"__image__", png.substr(0, 20) + "\n" + png.substr(20)}},
       {{"error", "could not decode screenshot"}}},
      {"a stray character", {{"__image__", png + "*"}}, {{"error", "could not decode screenshot"}}},
      {"Base64 of text", {{"__image__", base::base64Encode("just some words")}},
       {{"error", "could not decode screenshot"}}},
      {"no image", {{"image_width", 3}}, {{"error", "could not decode screenshot"}}},
      {"image not a text", {{"__image__", 12}}, {{"error", "could not decode screenshot"}}},
  };
  // No accessibility tree is needed yet: each of these shots makes describe return before it asks
  // for an application.
  for (const auto& c : cases) EXPECT_EQ(ScreenDescriber::describe(sources(c.shot)), c.expected) << c.name;
  focusedWindow(1, nullptr);
  json notText = browserShot();
  // A number under "error" next to a good picture; the description goes ahead, which is why the
  // tree is installed above.
  notText["error"] = 5;
  EXPECT_EQ(ScreenDescriber::describe(sources(notText))["app"], "Unknown") << "an error that is no text is none";
}

TEST(ScreenDescriberOrder, ChainedRowsSortWithoutFault) {
  // Each line is 5 pixels below the one before, so every neighbour shares a
  // row and the rows chain across the whole screen.
  std::mt19937 random(7);
  std::vector<ScreenDescriber::Positioned> items;
  for (int i = 0; i < 2000; ++i)
    items.push_back({"line " + std::to_string(i), static_cast<std::int64_t>(random() % 1900), i * 5});
  ScreenDescriber::sortIntoReadingOrder(items);
  ASSERT_EQ(items.size(), 2000u);
  // The texts are all different, so a line lost or doubled while being moved would make this set
  // smaller than 2000.
  std::set<std::string> texts;
  for (const auto& item : items) texts.insert(item.text);
  EXPECT_EQ(texts.size(), 2000u) << "every line kept once";
  // Only neighbours are compared. Insertion settles each neighbouring pair by the reading order,
  // but since rows do not chain, nothing is promised for lines further apart.
  for (size_t i = 1; i < items.size(); ++i)
    EXPECT_FALSE(std::llabs(items[i].y - items[i - 1].y) > 12 && items[i].y < items[i - 1].y)
        << "rows far apart stay in order at " << i;
}

TEST(SalientRegionTest, ABrightSquareOnAPlainBackgroundAndAUniformPicture) {
  auto picture = [](int width, int height, QRect square) {
    platform::RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // An empty QRect contains no point, which is how the uniform picture at the end of the
        // test is made.
        std::uint8_t level = square.contains(x, y) ? 250 : 40;
        auto* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = p[1] = p[2] = level;
        p[3] = 255;
      }
    return image;
  };
  // The places are off centre so that a mix-up of top and bottom shows: the square at y 500 to 599
  // would mirror to 200 to 299 and miss itself. One grid cell covers 20 × 12.5 pixels here, so an
  // 80 pixel square spans 4 columns and 6.4 rows.
  for (QRect square : {QRect(400, 200, 80, 80), QRect(100, 500, 100, 100), QRect(900, 80, 90, 90), QRect(40, 40, 64, 64)}) {
    auto region = ScreenDescriber::salientRegion(picture(1280, 800, square));
    ASSERT_TRUE(region) << square.x();
    QRect found(static_cast<int>(region->x), static_cast<int>(region->y), static_cast<int>(region->width),
                static_cast<int>(region->height));
    QRect both = found.intersected(square);
    double area = static_cast<double>(square.width()) * square.height();
    // The region lies over the square and is about its size: saliency
    // spreads a little past an object's edges.
    EXPECT_GE(both.width() * both.height() / area, 0.5) << found.x() << "," << found.y() << " " << found.width()
                                                        << "x" << found.height();
    // Overlap alone would also pass for a region as large as the picture, so the size is limited
    // as well.
    EXPECT_LE(static_cast<double>(found.width()) * found.height(), 4 * area) << square.x();
  }
  EXPECT_FALSE(ScreenDescriber::salientRegion(picture(640, 480, QRect())));
}

TEST(SalientRegionTest, TheTransformIsTheDiscreteFourierTransformAndComesBackHome) {
  const int n = SalientRegion::kSide;
  std::vector<std::complex<double>> values(n * n);
  // Real and imaginary parts both vary; purely real input has a symmetric spectrum, which could
  // hide a wrong sign or a mirrored index.
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::complex<double>(std::sin(i * 0.37), (i % 7) * 0.1);
  auto original = values;
  SalientRegion::fft2d(values, n, false);
  // A sample of frequencies is compared with the defining sum, since each one costs 64 × 64 = 4096
  // terms. u runs along a row and v down the columns, so the value lies at v * n + u.
  for (auto [u, v] : {std::pair{0, 0}, {1, 0}, {0, 1}, {5, 17}, {63, 2}, {31, 40}}) {
    std::complex<double> sum = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        sum += original[y * n + x] * std::polar(1.0, -2 * std::numbers::pi * (double(u) * x + double(v) * y) / n);
    EXPECT_NEAR(std::abs(values[v * n + u] - sum), 0, 1e-6) << u << "," << v;
  }
  // The forward result is unscaled, so this round trip comes out right only if the inverse divides
  // by n * n once.
  SalientRegion::fft2d(values, n, true);
  for (size_t i = 0; i < values.size(); ++i) ASSERT_NEAR(std::abs(values[i] - original[i]), 0, 1e-9);
}

}  // namespace
}  // namespace vexa
