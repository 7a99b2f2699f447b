#pragma once
// The monitor of the sound server's default output, read over the PulseAudio
// protocol (PulseAudio itself, or PipeWire's Pulse server).
#include <memory>

#include "platform/audio_input.h"

namespace vexa::platform {

// Never starts a sound server: the error says there is none.
Result<std::unique_ptr<AudioInputStream>> openPulseMonitor();

}  // namespace vexa::platform
