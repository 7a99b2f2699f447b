/*
 * Captures the current tab as a PNG over CDP and reads the text in it. screenshot returns the
 * image alone; describePage sends it through recognizeViewport for OCR, then adds address, title,
 * viewport metrics and timings. Those extra values are asked for after the capture, so on a
 * changing page they can be slightly newer than the image.
 */
#include <chrono>
#include <string>

#include "base/crypto.h"
#include "base/json_fields.h"
#include "browser/cdp_client.h"
#include "browser/runtime_values.h"
#include "browser/viewport_reading.h"

namespace vexa {
namespace {

// The steady clock is not affected by changes to the system time, so a duration cannot come out
// negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

json ViewportReading::screenshot() {
  auto client = link_.connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  json reply = client->send("Page.captureScreenshot", json{{"format", "png"}});
  // An image wins over an error field, and a reply with neither gets the generic message at the
  // end.
  if (auto data = base::textField(reply, "data")) return json{{"__image__", *data}};
  if (auto failure = base::textField(reply, "error")) return json{{"error", "Screenshot failed: " + *failure}};
  return json{{"error", "No screenshot data"}};
}

// started is the caller's starting point, so the first timing covers capture and decoding and the
// second is the remainder: 0.3 s at the first reading and 0.9 s after recognition give an
// ocrSeconds of 0.6. Missing data or invalid base64 gives nullopt.
std::optional<ViewportReading::ViewportText> ViewportReading::recognizeViewport(CDPClient& client,
                                                                   std::chrono::steady_clock::time_point started) {
  json shot = client.send("Page.captureScreenshot", json{{"format", "png"}});
  auto data = base::textField(shot, "data");
  auto png = data ? base::base64DecodeStrict(*data) : std::nullopt;
  if (!png) return std::nullopt;
  ViewportText viewport;
  // Moved only once decoding has read it. pngBytes counts the decoded bytes, not the longer base64
  // text.
  viewport.base64 = std::move(*data);
  viewport.pngBytes = png->size();
  viewport.screenshotSeconds = secondsSince(started);
  viewport.texts = VisionOCR::recognize(*png);
  viewport.ocrSeconds = secondsSince(started) - viewport.screenshotSeconds;
  return viewport;
}

json ViewportReading::describePage(bool includeImage) {
  auto client = link_.connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  auto started = std::chrono::steady_clock::now();
  auto viewportText = recognizeViewport(*client, started);
  if (!viewportText) return json{{"error", "screenshot failed"}};
  const auto& texts = viewportText->texts;
  json spans = json::array();
  for (const auto& text : texts)
    spans.push_back({{"text", text.text},
                     {"confidence", base::readableNumber(text.confidence)},
                     {"bbox", {{"x", text.x}, {"y", text.y}, {"w", text.width}, {"h", text.height}}}});

  std::string url = evaluateExpressionString(*client, "window.location.href");
  std::string title = evaluateExpressionString(*client, "document.title");
  json viewport = json::object();
  json metrics = client->send("Page.getLayoutMetrics");
  // Without this object the sizes and scale are left out. If it is there, a missing or non-numeric
  // size becomes 0 and a missing scale 1.
  if (auto visual = metrics.find("cssVisualViewport"); visual != metrics.end() && visual->is_object()) {
    viewport["w"] = visual->contains("clientWidth") && (*visual)["clientWidth"].is_number() ? (*visual)["clientWidth"]
                                                                                            : json(0);
    viewport["h"] = visual->contains("clientHeight") && (*visual)["clientHeight"].is_number()
                        ? (*visual)["clientHeight"]
                        : json(0);
    viewport["scale"] = base::numberField(*visual, "scale").value_or(1.0);
  }
  json ratio = client->send("Runtime.evaluate", json{{"expression", "window.devicePixelRatio"}, {"returnByValue", true}});
  // dpr has no default: it is absent when the page returns no number.
  if (const json* result = base::objectField(ratio, "result"))
    if (auto value = result->find("value"); value != result->end() && value->is_number()) viewport["dpr"] = *value;

  // The total is measured here, so it also includes the calls for address, title and metrics.
  json description{{"ocr_spans", std::move(spans)},
                   {"viewport", std::move(viewport)},
                   {"url", url},
                   {"title", title},
                   {"timing_ms",
                    {{"screenshot", wholeMilliseconds(viewportText->screenshotSeconds)},
                     {"ocr", wholeMilliseconds(viewportText->ocrSeconds)},
                     {"total", wholeMilliseconds(secondsSince(started))}}},
                   {"image_bytes", viewportText->pngBytes}};
  // Base64 needs 4 characters for 3 bytes, so a PNG of 300,000 bytes adds 400,000 characters to
  // the answer.
  if (includeImage) description["image_png_base64"] = viewportText->base64;
  return description;
}

}  // namespace vexa
