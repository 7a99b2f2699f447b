#pragma once
// The nine gradient backgrounds a recording can be rendered onto, and the
// user's default choice among them (kept in ~/.vexa/defaults.json).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// sRGB components in 0…1; alpha is always 1.
struct RGBColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

struct BackgroundPreset {
  std::string id;
  std::string name;
  RGBColor color0;  // at the gradient's start point
  RGBColor color1;  // at its end point
  // Radians: 0 runs left to right, towards π/2 the run turns bottom to top.
  double angle = 0;
  friend bool operator==(const BackgroundPreset&, const BackgroundPreset&) = default;
};

namespace BackgroundPresets {

inline constexpr const char* kDefaultPresetKey = "vexa_default_bg_preset";
inline constexpr const char* kFallbackPresetID = "slate";

// In catalogue order, "slate" first; built once and never changed.
const std::vector<BackgroundPreset>& all();
// The preset whose id is exactly `id` (case and blanks count).
std::optional<BackgroundPreset> preset(std::string_view id);
// The stored default, unchecked, or "slate" when none is stored.
std::string defaultPresetID();
void setDefaultPresetID(const std::string& id);

}  // namespace BackgroundPresets
}  // namespace vexa
