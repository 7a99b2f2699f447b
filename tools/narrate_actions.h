#pragma once
// "narrate_video": a first call checks the script and that the video is
// there, and answers a preview with the human gate open, since speech spends
// the user's provider credit; once the user has confirmed and the gate was
// resumed, a call with approval narrates the video and answers the
// narration's result.
#include "base/json.h"
#include "video/video_narrator.h"

namespace vexa {
class HumanGate;
class TTSManager;
}  // namespace vexa

namespace vexa::tools {

inline constexpr const char* kNarrateApprovalReason = "narrate_video_approval";

// The approval is the gate's; the narration speaks through `speech`, whatever
// the seams name.
json narrateVideo(const json& arguments, HumanGate& gate, TTSManager& speech,
                  VideoNarratorCoordinator::NarrationSeams seams = {});

}  // namespace vexa::tools
