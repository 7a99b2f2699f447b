#include "platform/linux/xcb_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vexa::platform {
namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

const char* kDisplayLost = "lost the connection to the X display";

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  Connection() {
    int number = 0;
    c = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool usable() const { return !xcb_connection_has_error(c) && screen; }
};

Result<void> displayError() {
  const char* display = std::getenv("DISPLAY");
  return Error{std::string("cannot open the X display") + (display ? std::string(" ") + display : "")};
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

// Straight alpha blending of the cursor's premultiplied ARGB pixels.
void drawCursor(std::uint8_t* bgra, const PixelRect& rect, const xcb_xfixes_get_cursor_image_reply_t& cursor,
                const std::uint32_t* pixels) {
  int left = cursor.x - cursor.xhot - rect.x;
  int top = cursor.y - cursor.yhot - rect.y;
  for (int row = 0; row < cursor.height; ++row) {
    int y = top + row;
    if (y < 0 || y >= rect.height) continue;
    for (int column = 0; column < cursor.width; ++column) {
      int x = left + column;
      if (x < 0 || x >= rect.width) continue;
      std::uint32_t argb = pixels[row * cursor.width + column];
      std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst = bgra + (static_cast<std::size_t>(y) * rect.width + x) * 4;
      for (int channel = 0; channel < 3; ++channel) {
        std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
        dst[channel] = static_cast<std::uint8_t>(source + dst[channel] * (255 - alpha) / 255);
      }
    }
  }
}

class XcbFrameSource : public FrameSource {
 public:
  XcbFrameSource(PixelRect rect, bool showsCursor) : rect_(rect), showsCursor_(showsCursor) {}

  ~XcbFrameSource() override {
    if (segment_) xcb_shm_detach(connection_.c, segment_);
    if (shared_) ::shmdt(shared_);
  }

  Result<void> open() {
    if (!connection_.usable()) return displayError();
    if (hasExtension(connection_.c, &xcb_shm_id)) attachSharedMemory();
    if (showsCursor_ && hasExtension(connection_.c, &xcb_xfixes_id)) {
      Reply<xcb_xfixes_query_version_reply_t> version(
          xcb_xfixes_query_version_reply(connection_.c, xcb_xfixes_query_version(connection_.c, 4, 0), nullptr));
      cursorAvailable_ = version != nullptr;
    }
    if (xcb_connection_has_error(connection_.c)) return Error{kDisplayLost};
    return {};
  }

  Result<void> grab(std::uint8_t* bgra) override {
    std::size_t bytes = static_cast<std::size_t>(rect_.width) * rect_.height * 4;
    auto* c = connection_.c;
    if (segment_) {
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, connection_.screen->root, rect_.x, rect_.y, rect_.width, rect_.height, ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          nullptr));
      if (!reply) return lost();
      std::memcpy(bgra, shared_, bytes);
    } else {
      Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.screen->root, rect_.x, rect_.y, rect_.width,
                        rect_.height, ~0u),
          nullptr));
      if (!reply) return lost();
      if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
        return Error{"the X server answered a frame of another size"};
      std::memcpy(bgra, xcb_get_image_data(reply.get()), bytes);
    }
    if (cursorAvailable_) {
      Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
          xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
      if (cursor) drawCursor(bgra, rect_, *cursor, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
    }
    return {};
  }

  void resetScreenSaver() override {
    xcb_force_screen_saver(connection_.c, XCB_SCREEN_SAVER_RESET);
    xcb_flush(connection_.c);
  }

 private:
  Result<void> lost() {
    if (xcb_connection_has_error(connection_.c)) return Error{kDisplayLost};
    return Error{"the X server refused to read the screen"};
  }

  // Falls back to GetImage when the segment cannot be made or attached (a
  // server on another machine, or no System V shared memory).
  void attachSharedMemory() {
    auto* c = connection_.c;
    Reply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version) return;
    std::size_t bytes = static_cast<std::size_t>(rect_.width) * rect_.height * 4;
    int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return;
    }
    xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0));
    // Marked for removal now: it goes once both sides have detached.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      ::shmdt(address);
      return;
    }
    shared_ = address;
    segment_ = segment;
  }

  Connection connection_;
  PixelRect rect_;
  bool showsCursor_;
  bool cursorAvailable_ = false;
  xcb_shm_seg_t segment_ = 0;
  void* shared_ = nullptr;
};

}  // namespace

bool XcbScreenCapture::captureAllowed() {
  Connection connection;
  if (!connection.usable()) return false;
  Reply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
      connection.c,
      xcb_get_image(connection.c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.screen->root, 0, 0, 1, 1, ~0u), nullptr));
  return pixel != nullptr;
}

Result<PixelRect> XcbScreenCapture::displayRect() {
  Connection connection;
  if (!connection.usable()) return Error{displayError().error()};
  PixelRect whole{0, 0, connection.screen->width_in_pixels, connection.screen->height_in_pixels};
  if (!hasExtension(connection.c, &xcb_randr_id)) return whole;
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(connection.c, xcb_randr_query_version(connection.c, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return whole;
  Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
      connection.c, xcb_randr_get_monitors(connection.c, connection.screen->root, 1), nullptr));
  if (!monitors) return whole;
  std::optional<PixelRect> first;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    PixelRect rect{it.data->x, it.data->y, it.data->width, it.data->height};
    if (it.data->primary) return rect;
    if (!first) first = rect;
  }
  return first.value_or(whole);
}

Result<std::unique_ptr<FrameSource>> XcbScreenCapture::openFrames(const PixelRect& rect, bool showsCursor) {
  if (rect.width <= 0 || rect.height <= 0) return Error{"an empty rectangle cannot be captured"};
  auto source = std::make_unique<XcbFrameSource>(rect, showsCursor);
  if (auto opened = source->open(); !opened) return Error{opened.error()};
  return std::unique_ptr<FrameSource>(std::move(source));
}

}  // namespace vexa::platform
