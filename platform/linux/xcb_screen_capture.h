#pragma once
// The X display's pixels through XCB: MIT-SHM where the server has it, a
// plain GetImage where not, and XFixes' cursor image drawn in. XCB and not
// Xlib, because Xlib ends the process when the server goes away, and a lost
// display must end a recording, not Vexa.
#include "platform/screen_capture.h"

namespace vexa::platform {

class XcbScreenCapture : public ScreenCapture {
 public:
  bool captureAllowed() override;
  Result<PixelRect> displayRect() override;
  Result<std::unique_ptr<FrameSource>> openFrames(const PixelRect& rect, bool showsCursor) override;
  Result<std::unique_ptr<FrameSource>> openWindowFrames(std::uint32_t windowID, int width, int height,
                                                        bool showsCursor) override;
  Result<ShareableContent> shareableContent() override;
  Result<CapturedImage> captureWindow(std::uint32_t windowID) override;
  Result<CapturedImage> captureScreen(const PixelRect& rect) override;
};

}  // namespace vexa::platform
