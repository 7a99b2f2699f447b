#pragma once
// The "recording" actions over finished recordings and the recorder's
// permission: "permission_status", "presets" and "render".
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {
class VideoBackgroundRenderer;
class WindowRecorder;
}  // namespace vexa

namespace vexa::tools {

// {"screen_recording": "granted"}, or "denied" with the way to mend it.
json permissionReport(const std::optional<std::string>& denial);
json permissionStatus(WindowRecorder& recorder);

// {"presets": [{"id", "name"}, …]} in catalogue order.
json presetList();

// The answer to a preset name no preset has, listing the ones there are.
json unknownPreset(const std::string& name);

// Renders one recording onto a background preset, trimmed, cut or sped,
// and waits for it.
json renderRecording(const json& arguments, VideoBackgroundRenderer& renderer);

}  // namespace vexa::tools
