#pragma once
// For the tests of the read fallback and the coverage: a scripted page whose
// screenshot reads as the lines a test gives, whose layout snapshot holds the
// boxes it gives, at a scroll offset and pixel ratio of its choosing.
#include <string>
#include <vector>

#include "base/crypto.h"
#include "browser/testing/scripted_session.h"
#include "platform/fake/fake_text_recognizer.h"
#include "platform/platform.h"

namespace vexa::testing {

using platform::fake::FakeLine;

// One layout box: the node name as the snapshot spells it, CSS pixels of
// the document, the backend node id.
struct LayoutBox {
  std::string name;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  int64_t bid = 0;
};

// A "DOMSnapshot.captureSnapshot" reply with rectangles: one node per box,
// in the order given.
inline json layoutSnapshot(const std::vector<LayoutBox>& boxes) {
  json strings = json::array();
  json backendIds = json::array();
  json names = json::array();
  json nodeIndexes = json::array();
  json bounds = json::array();
  json paintOrders = json::array();
  for (size_t i = 0; i < boxes.size(); ++i) {
    strings.push_back(boxes[i].name);
    backendIds.push_back(boxes[i].bid);
    names.push_back(i);
    nodeIndexes.push_back(i);
    bounds.push_back({boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h});
    paintOrders.push_back(i + 1);
  }
  return json{{"documents",
               {{{"nodes", {{"backendNodeId", backendIds}, {"nodeName", names}}},
                 {"layout", {{"nodeIndex", nodeIndexes}, {"bounds", bounds}, {"paintOrders", paintOrders}}}}}},
              {"strings", strings}};
}

inline json numberValue(double value) { return json{{"result", {{"type", "number"}, {"value", value}}}}; }

// An accessibility node list of named nodes, ids from "1".
inline json namedAxNodes(const std::vector<std::pair<std::string, std::string>>& roleAndName) {
  json nodes = json::array();
  for (size_t i = 0; i < roleAndName.size(); ++i)
    nodes.push_back({{"nodeId", std::to_string(i + 1)},
                     {"role", {{"type", "role"}, {"value", roleAndName[i].first}}},
                     {"name", {{"type", "computedString"}, {"value", roleAndName[i].second}}}});
  return nodes;
}

struct OcrTestPage {
  std::vector<FakeLine> recognized;
  std::vector<LayoutBox> boxes;
  double dpr = 1;
  double scrollX = 0;
  double scrollY = 0;
  double viewportWidth = 1280;
  double viewportHeight = 800;

  std::shared_ptr<platform::fake::FakeTextRecognizer> recognizer =
      std::make_shared<platform::fake::FakeTextRecognizer>();
  ScriptedSession scripted;

  // Answers every command of the page as set now; later changes of the
  // fields need another call.
  void script() {
    recognizer->answer = platform::fake::FakeTextRecognizer::recognized(recognized);
    scripted.answer("Page.captureScreenshot", {{"data", base::base64Encode("\x89PNG stand-in")}});
    scripted.answer("DOMSnapshot.captureSnapshot", layoutSnapshot(boxes));
    scripted.answer("Page.getLayoutMetrics",
                    {{"cssVisualViewport",
                      {{"pageX", scrollX},
                       {"pageY", scrollY},
                       {"clientWidth", viewportWidth},
                       {"clientHeight", viewportHeight},
                       {"scale", 1}}},
                     {"layoutViewport", {{"clientWidth", viewportWidth}, {"clientHeight", viewportHeight}}}});
    scripted.answer("Runtime.evaluate", numberValue(dpr));
  }
  CDPClient& client() { return *scripted.client; }

 private:
  platform::ScopedBackend<platform::TextRecognizer> backend_{recognizer};
};

}  // namespace vexa::testing
