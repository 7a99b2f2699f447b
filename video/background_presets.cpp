/*
 * Serves the gradient catalogue and the user's default choice as two separate things. The default
 * id passes through the user defaults as plain text and is not matched against the catalogue, so a
 * caller that needs its colours hands the id to the lookup and deals with an empty result.
 */
#include "video/background_presets.h"

#include <numbers>

#include "base/user_defaults.h"

namespace vexa::BackgroundPresets {

const std::vector<BackgroundPreset>& all() {
  // Being local to the function, the list is built on the first call, so initialisers in other
  // files can already use it.
  static const std::vector<BackgroundPreset> presets{
      {"slate", "Slate", {0.42, 0.47, 0.55}, {0.20, 0.24, 0.31}, 1.05},
      {"graphite", "Graphite", {0.18, 0.19, 0.22}, {0.06, 0.07, 0.09}, 1.22},
      {"dusk", "Dusk", {0.42, 0.36, 0.58}, {0.18, 0.19, 0.34}, 1.31},
      {"arctic", "Arctic", {0.90, 0.94, 0.98}, {0.68, 0.78, 0.90}, 0.79},
      {"linen", "Linen", {0.97, 0.95, 0.91}, {0.88, 0.84, 0.78}, 0.52},
      {"ice", "Ice", {0.78, 0.90, 0.92}, {0.50, 0.72, 0.82}, 0.79},
      {"sunset", "Sunset", {1.0, 0.48, 0.36}, {0.95, 0.28, 0.58}, std::numbers::pi / 4},
      {"forest", "Forest", {0.20, 0.38, 0.30}, {0.08, 0.19, 0.14}, 1.1},
      {"blush", "Blush", {1.0, 0.82, 0.78}, {0.95, 0.62, 0.65}, 0.66},
  };
  return presets;
}

std::optional<BackgroundPreset> preset(std::string_view id) {
  for (const auto& candidate : all())
    if (candidate.id == id) return candidate;
  return std::nullopt;
}

std::string defaultPresetID() {
  return base::UserDefaults::standard().string(kDefaultPresetKey).value_or(kFallbackPresetID);
}

void setDefaultPresetID(const std::string& id) { base::UserDefaults::standard().set(kDefaultPresetKey, id); }

}  // namespace vexa::BackgroundPresets
