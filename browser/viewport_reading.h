#pragma once
// A browser session's page as its pixels show it: the viewport's screenshot,
// the text recognised on it, how much of that text the page's own structures
// explain, and the read fallback that gives a container the lines only the
// pixels carry. It keeps no state but the page snapshot's reader it compares
// against; it reads the session's tab through its SessionLink.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "browser/cdp_client.h"
#include "browser/page_snapshot_index.h"
#include "browser/page_snapshot_reader.h"
#include "browser/session_link.h"
#include "recording/vision_ocr.h"

namespace vexa {

// What the web rows ask of the viewport of the session a call chose; their
// tests hand in a fake.
class ViewportReader {
 public:
  virtual ~ViewportReader() = default;
  // The viewport as {"__image__": Base64 PNG}, or an "error".
  virtual json screenshot() = 0;
  // The text recognised on the viewport with its boxes, the page's address,
  // title and viewport, and the time each step took; the PNG on request.
  virtual json describePage(bool includeImage) = 0;
  // How much of the recognised text the page's own structures explain, and
  // where each recognised text lies among the page's layout boxes.
  virtual json ocrShadow() = 0;
};

class ViewportReading final : public ViewportReader {
 public:
  explicit ViewportReading(SessionLink link);
  ViewportReading(const ViewportReading&) = delete;
  ViewportReading& operator=(const ViewportReading&) = delete;

  // The page snapshot the coverage counts as the page's own text, handed
  // over through the session; until then, none.
  void readSnapshotsWith(PageSnapshotReader* reader) { snapshots_ = reader; }

  // page/page_screenshot.cpp
  json screenshot() override;
  json describePage(bool includeImage) override;
  // page/ocr_coverage.cpp
  json ocrShadow() override;

  // The read fallback (page/read_fallback.cpp): text recognised on the
  // viewport that neither the tree nor the DOM carries, placed on the
  // smallest layout box that covers it, handed back only when most of it
  // sits on specific elements. Never fails: every failure is no lines.
  struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::string tag;  // upper case; empty when unknown
    int64_t bid = 0;
    double area = 0;
  };
  struct Mapped {
    std::string text;
    int64_t backendId = 0;
    std::string tag;
  };
  static constexpr double kFallbackCover = 0.5;
  static constexpr size_t kFallbackMinLeaves = 5;
  static constexpr double kFallbackLeafRatio = 0.5;
  static std::vector<AXContainerBuilder::ExtraLine> readFallback(CDPClient& client, const json& axNodes,
                                                                 const SnapshotFusion::Index* snapshot);
  // Two normalised texts match when one holds the other; the empty text matches nothing.
  static bool readFallbackTextKnown(const std::string& a, const std::string& b);

  // Where each recognised text lies among the page's layout boxes
  // (page/ocr_coverage.cpp), beside how much of it the page's own
  // structures explain.
  struct PaintedRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::string tag;
    int64_t po = 0;
    int64_t bid = 0;
    double area = 0;
  };
  static json layoutMetrics(CDPClient& client, const std::vector<OCRElement>& texts,
                            const std::set<std::string>& known);

  // What the read fallback and the coverage share (page/read_fallback.cpp).
  // "Accessibility.getFullAXTree"'s nodes after "Accessibility.enable"; empty on any failure.
  static json accessibilityNodes(CDPClient& client);
  // Lower-cased, then trimmed of spaces and tabs.
  static std::string normalizedText(std::string_view text);
  // The texts a page carries itself, normalised: accessibility names (a
  // non-empty name of blanks gives the empty text), and from the snapshot
  // its text runs and the attribute texts, both without the empty text.
  struct KnownTexts {
    std::set<std::string> axNames;
    std::set<std::string> domRuns;
    std::set<std::string> attributes;
    std::set<std::string> all() const;
  };
  static KnownTexts knownTexts(const json& axNodes, const SnapshotFusion::Index* snapshot);
  // In the set, or holding or held by one of its texts.
  static bool isKnownText(const std::string& normalized, const std::set<std::string>& known);
  // The layout boxes of a "DOMSnapshot.captureSnapshot" with rectangles, in
  // layout order; none when the reply has no documents or string table.
  static std::optional<std::vector<PaintedRect>> layoutBoxes(CDPClient& client);
  // "window.devicePixelRatio" in the page's world, when it is a number above 0.
  static std::optional<double> pageDevicePixelRatio(CDPClient& client);
  // A recognised box (screenshot pixels) in CSS pixels of the page.
  static Rect pageBox(const OCRElement& text, double ratio, double scrollX, double scrollY);
  // Seconds as whole milliseconds, the fraction dropped.
  static int64_t wholeMilliseconds(double seconds);
  // A PNG screenshot of the viewport and the text recognised on it, each
  // step timed from `started`; none when the reply's data does not decode.
  struct ViewportText {
    std::string base64;  // as the reply carried it
    size_t pngBytes = 0;
    std::vector<OCRElement> texts;
    double screenshotSeconds = 0;
    double ocrSeconds = 0;
  };
  static std::optional<ViewportText> recognizeViewport(
      CDPClient& client, std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

 private:
  SessionLink link_;
  std::atomic<PageSnapshotReader*> snapshots_ = nullptr;
};

}  // namespace vexa
