/*
 * Captures the screen or single windows over XCB as 32-bit pixels, and lists the displays and
 * windows that can be captured. One-shot calls open a connection of their own and drop it on
 * return, while a frame source keeps one for its lifetime. A source is opened once before it is
 * handed out, and each grab then fills the caller's buffer. Screen grabs go through shared memory
 * when the server can attach it and through the socket otherwise. Sources do not lock their state,
 * so one source must not be grabbed from two threads at once.
 */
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
#include <map>
#include <optional>

#include "platform/linux/x11_windows.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa::platform {
namespace {

// XCB allocates replies with malloc, so they must go back through free and not delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
// Owns one XCB reply; null means that the request failed or the connection broke.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

const char* kDisplayLost = "lost the connection to the X display";

// Owns one XCB connection and the screen that $DISPLAY selects. xcb_connect returns an object even
// on failure, and that too must be disconnected, so the destructor does not test for it.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  Connection() {
    int number = 0;
    {
      // Held for the connect alone, so that other threads can open theirs while this one reads the
      // setup.
      std::lock_guard lock(x11::connectionLock());
      c = xcb_connect(nullptr, &number);
    }
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The number comes from the display name: ":0.1" gives 1, one step past the first screen.
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks again on each call, since a connection that once worked may have broken.
  bool usable() const { return !xcb_connection_has_error(c) && screen; }
};

// Callers that return another Result type take the error out of this one and wrap it again.
Result<void> displayError() {
  const char* display = std::getenv("DISPLAY");
  return Error{std::string("cannot open the X display") + (display ? std::string(" ") + display : "")};
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  // The answer is cached in the connection and belongs to it, so it is not held in a Reply.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

// Straight alpha blending of the cursor's premultiplied ARGB pixels.
void drawCursor(std::uint8_t* bgra, const PixelRect& rect, const xcb_xfixes_get_cursor_image_reply_t& cursor,
                const std::uint32_t* pixels) {
  // The cursor's position is its hotspot in root coordinates. At x 510 with hotspot 4 and a
  // rectangle starting at 100, the image's left edge falls on column 406.
  int left = cursor.x - cursor.xhot - rect.x;
  int top = cursor.y - cursor.yhot - rect.y;
  for (int row = 0; row < cursor.height; ++row) {
    int y = top + row;
    // The cursor may hang over an edge of the rectangle; the pixels outside are skipped, as
    // writing them would leave the buffer.
    if (y < 0 || y >= rect.height) continue;
    for (int column = 0; column < cursor.width; ++column) {
      int x = left + column;
      if (x < 0 || x >= rect.width) continue;
      std::uint32_t argb = pixels[row * cursor.width + column];
      std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst = bgra + (static_cast<std::size_t>(y) * rect.width + x) * 4;
      for (int channel = 0; channel < 3; ++channel) {
        // Channel 0 is the lowest byte, blue, which matches the order of the bytes in the buffer.
        std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
        // The source already carries its alpha, so only the background is scaled: source 100,
        // alpha 128 and background 200 give 100 + 200 * 127 / 255 = 199.
        dst[channel] = static_cast<std::uint8_t>(source + dst[channel] * (255 - alpha) / 255);
      }
    }
  }
}

// Streams one fixed rectangle of the root window. open() must succeed before the first grab(), as
// it sets up the shared segment and the cursor.
class XcbFrameSource : public FrameSource {
 public:
  XcbFrameSource(PixelRect rect, bool showsCursor) : rect_(rect), showsCursor_(showsCursor) {}

  ~XcbFrameSource() override {
    // The connection is a member and is destroyed after this body, so it can still be used here.
    if (segment_) xcb_shm_detach(connection_.c, segment_);
    if (shared_) ::shmdt(shared_);
  }

  Result<void> open() {
    if (!connection_.usable()) return displayError();
    // A failure here is not an error: segment_ stays 0 and grab() takes the other path.
    if (hasExtension(connection_.c, &xcb_shm_id)) attachSharedMemory();
    // XFixes expects a client to state its version before other requests. Without an answer,
    // frames come without a cursor.
    if (showsCursor_ && hasExtension(connection_.c, &xcb_xfixes_id)) {
      Reply<xcb_xfixes_query_version_reply_t> version(
          xcb_xfixes_query_version_reply(connection_.c, xcb_xfixes_query_version(connection_.c, 4, 0), nullptr));
      cursorAvailable_ = version != nullptr;
    }
    // A connection that broke during the steps above would otherwise pass for a server without the
    // extensions.
    if (xcb_connection_has_error(connection_.c)) return Error{kDisplayLost};
    return {};
  }

  Result<void> grab(std::uint8_t* bgra) override {
    // The caller's buffer must hold this many bytes, with rows packed: 1920x1080 needs 8294400.
    std::size_t bytes = static_cast<std::size_t>(rect_.width) * rect_.height * 4;
    auto* c = connection_.c;
    if (segment_) {
      // The server writes the pixels into the segment and then replies, so the copy has to wait
      // for the reply.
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
      // Guards the copy below against reading past the reply: a 16-bit screen, for instance, sends
      // about half the bytes.
      if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
        return Error{"the X server answered a frame of another size"};
      std::memcpy(bgra, xcb_get_image_data(reply.get()), bytes);
    }
    // The server's image does not contain the pointer, so it is drawn last, into the caller's
    // copy. If it cannot be fetched, the frame is still good.
    if (cursorAvailable_) {
      Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
          xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
      if (cursor) drawCursor(bgra, rect_, *cursor, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
    }
    return {};
  }

  void resetScreenSaver() override {
    xcb_force_screen_saver(connection_.c, XCB_SCREEN_SAVER_RESET);
    // This request has no reply to wait for, so it must be flushed to reach the server now.
    xcb_flush(connection_.c);
  }

 private:
  // Tells apart the two causes of a missing reply: a dead connection, and a server that still
  // works but refused the request.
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
    // IPC_PRIVATE makes a new segment for each source, sized for its rectangle, which never
    // changes.
    int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return;
    }
    xcb_shm_seg_t segment = xcb_generate_id(c);
    // The checked form waits for the server's verdict, so a refusal shows up here and not at the
    // first grab.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0));
    // Marked for removal now: it goes once both sides have detached.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      ::shmdt(address);
      return;
    }
    // Both are set only once everything has worked, so a nonzero segment_ implies a valid shared_.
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

const char* kWindowClosed = "window closed";

// Reads a drawable's pixels with GetImage; the reply's rows carry no padding
// at 32 bits per pixel.
Result<CapturedImage> readDrawable(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y, int width,
                                   int height) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u), &error));
  if (!reply) {
    // A broken connection gives neither reply nor error, hence the test for null; free accepts
    // null.
    int code = error ? error->error_code : 0;
    std::free(error);
    if (xcb_connection_has_error(c)) return Error{kDisplayLost};
    return Error{"the X server refused to read the pixels (error " + std::to_string(code) + ")"};
  }
  std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  // Depths under 24 do not use four bytes per pixel, and a short reply would be read past its end.
  if (reply->depth < 24 || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
    return Error{"the X server answered pixels of another format"};
  CapturedImage image{width, height, {}};
  const auto* data = xcb_get_image_data(reply.get());
  // The pixels are copied because the reply is freed on return.
  image.bgra.assign(data, data + bytes);
  // A 24-bit visual leaves the fourth byte undefined.
  for (std::size_t i = 3; i < bytes; i += 4) image.bgra[i] = 0xFF;
  return image;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

// Nothing once the window is gone.
std::optional<Geometry> windowGeometry(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  // The position in this reply is relative to the parent, so only the size is used and the origin
  // is asked for separately.
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
  Geometry g{0, 0, geometry->width, geometry->height};
  // If only the translation fails, the size is still returned, with the origin at 0,0.
  if (origin) {
    g.x = origin->dst_x;
    g.y = origin->dst_y;
  }
  return g;
}

// Scales the source into the destination box keeping its proportions,
// centred between black bars; nearest pixel.
void letterbox(const CapturedImage& source, std::uint8_t* bgra, int width, int height) {
  std::memset(bgra, 0, static_cast<std::size_t>(width) * height * 4);
  // Makes the bars opaque, since the clearing above also set their alpha to 0.
  for (std::size_t i = 3; i < static_cast<std::size_t>(width) * height * 4; i += 4) bgra[i] = 0xFF;
  if (source.width <= 0 || source.height <= 0) return;
  // The smaller ratio lets both sides fit: 800x600 into 1000x600 has ratios 1.25 and 1, so the
  // scale is 1 and a bar of 100 pixels is left on each side.
  double scale = std::min(static_cast<double>(width) / source.width, static_cast<double>(height) / source.height);
  // A very long or thin source could round down to nothing; at least one pixel is kept.
  int w = std::max(1, static_cast<int>(source.width * scale));
  int h = std::max(1, static_cast<int>(source.height * scale));
  int left = (width - w) / 2, top = (height - h) / 2;
  for (int row = 0; row < h; ++row) {
    // Maps back to the source row: at scale 2, rows 0 and 1 both read row 0. The minimum keeps
    // rounding from stepping past the last row.
    int sy = std::min(source.height - 1, static_cast<int>(row / scale));
    const std::uint8_t* line = source.bgra.data() + static_cast<std::size_t>(sy) * source.width * 4;
    std::uint8_t* out = bgra + (static_cast<std::size_t>(top + row) * width + left) * 4;
    for (int column = 0; column < w; ++column) {
      int sx = std::min(source.width - 1, static_cast<int>(column / scale));
      std::memcpy(out + column * 4, line + sx * 4, 4);
    }
  }
}

// Streams one window into frames of a fixed size, though the window may be resized meanwhile; a
// window of another size is letterboxed.
class XcbWindowFrameSource : public FrameSource {
 public:
  XcbWindowFrameSource(xcb_window_t window, int width, int height, bool showsCursor)
      : window_(window), width_(width), height_(height), showsCursor_(showsCursor) {}

  Result<void> open() {
    if (!connection_.usable()) return displayError();
    if (!windowGeometry(connection_.c, connection_.screen->root, window_)) return Error{kWindowClosed};
    if (showsCursor_ && hasExtension(connection_.c, &xcb_xfixes_id)) {
      Reply<xcb_xfixes_query_version_reply_t> version(
          xcb_xfixes_query_version_reply(connection_.c, xcb_xfixes_query_version(connection_.c, 4, 0), nullptr));
      cursorAvailable_ = version != nullptr;
    }
    return {};
  }

  Result<void> grab(std::uint8_t* bgra) override {
    auto* c = connection_.c;
    // Asked for each frame, because the window may have moved, changed size or closed since the
    // last one.
    auto geometry = windowGeometry(c, connection_.screen->root, window_);
    if (!geometry) {
      // Checked first, as a broken connection also looks like a missing window.
      if (xcb_connection_has_error(c)) return Error{kDisplayLost};
      return Error{kWindowClosed};
    }
    auto image = readDrawable(c, window_, 0, 0, geometry->width, geometry->height);
    std::size_t bytes = static_cast<std::size_t>(width_) * height_ * 4;
    if (!image) {
      if (xcb_connection_has_error(c)) return Error{kDisplayLost};
      // An unmapped or minimised window has no pixels: its last frame stays.
      if (last_.empty()) last_.assign(bytes, 0);
      // Before the first successful read there is no last frame, and zeroed bytes are delivered.
      std::memcpy(bgra, last_.data(), bytes);
      return {};
    }
    if (image->width == width_ && image->height == height_)
      std::memcpy(bgra, image->bgra.data(), bytes);
    else
      letterbox(*image, bgra, width_, height_);
    if (cursorAvailable_) {
      Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
          xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
      // Cursor coordinates match the image only at its own scale, so letterboxed frames go without
      // a cursor.
      if (cursor && image->width == width_ && image->height == height_)
        drawCursor(bgra, PixelRect{geometry->x, geometry->y, width_, height_}, *cursor,
                   xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
    }
    // Kept after the cursor was drawn, so a repeated frame shows the cursor where it was then.
    last_.assign(bgra, bgra + bytes);
    return {};
  }

  void resetScreenSaver() override {
    xcb_force_screen_saver(connection_.c, XCB_SCREEN_SAVER_RESET);
    xcb_flush(connection_.c);
  }

 private:
  Connection connection_;
  xcb_window_t window_;
  int width_, height_;
  bool showsCursor_;
  bool cursorAvailable_ = false;
  std::vector<std::uint8_t> last_;
};

// The RandR monitors, the primary one first; the whole screen without them.
std::vector<ShareableDisplay> monitors(Connection& connection) {
  // Built first because it is the answer for each way RandR can fail below.
  ShareableDisplay whole{0, {0, 0, static_cast<double>(connection.screen->width_in_pixels),
                             static_cast<double>(connection.screen->height_in_pixels)}};
  if (!hasExtension(connection.c, &xcb_randr_id)) return {whole};
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(connection.c, xcb_randr_query_version(connection.c, 1, 5), nullptr));
  // The monitor request exists since RandR 1.5; an older server must not be sent it.
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return {whole};
  Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
      connection.c, xcb_randr_get_monitors(connection.c, connection.screen->root, 1), nullptr));
  if (!reply) return {whole};
  std::vector<ShareableDisplay> out;
  std::uint32_t index = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    // The index follows the server's order, before the primary monitor moves to the front: if the
    // second of two is primary, the list holds index 1 and then 0.
    ShareableDisplay display{index++, {static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                                       static_cast<double>(it.data->width), static_cast<double>(it.data->height)}};
    if (it.data->primary)
      out.insert(out.begin(), display);
    else
      out.push_back(display);
  }
  // Keeps the list from being empty, which displayRect() relies on when it takes the front.
  if (out.empty()) out.push_back(whole);
  return out;
}

}  // namespace

bool XcbScreenCapture::captureAllowed() {
  Connection connection;
  if (!connection.usable()) return false;
  // Tries a real read of one pixel at the root's corner; a refusal comes back as a null reply.
  Reply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
      connection.c,
      xcb_get_image(connection.c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.screen->root, 0, 0, 1, 1, ~0u), nullptr));
  return pixel != nullptr;
}

Result<PixelRect> XcbScreenCapture::displayRect() {
  Connection connection;
  if (!connection.usable()) return Error{displayError().error()};
  auto first = monitors(connection).front().bounds;
  return PixelRect{static_cast<int>(first.x), static_cast<int>(first.y), static_cast<int>(first.width),
                   static_cast<int>(first.height)};
}

Result<std::unique_ptr<FrameSource>> XcbScreenCapture::openFrames(const PixelRect& rect, bool showsCursor) {
  if (rect.width <= 0 || rect.height <= 0) return Error{"an empty rectangle cannot be captured"};
  auto source = std::make_unique<XcbFrameSource>(rect, showsCursor);
  // A source that fails to open is destroyed here, so callers only receive one that is ready to
  // grab.
  if (auto opened = source->open(); !opened) return Error{opened.error()};
  return std::unique_ptr<FrameSource>(std::move(source));
}

// Width and height are the size of the frames delivered, not necessarily that of the window.
Result<std::unique_ptr<FrameSource>> XcbScreenCapture::openWindowFrames(std::uint32_t windowID, int width,
                                                                        int height, bool showsCursor) {
  if (width <= 0 || height <= 0) return Error{"an empty window cannot be captured"};
  auto source = std::make_unique<XcbWindowFrameSource>(windowID, width, height, showsCursor);
  if (auto opened = source->open(); !opened) return Error{opened.error()};
  return std::unique_ptr<FrameSource>(std::move(source));
}

Result<ShareableContent> XcbScreenCapture::shareableContent() {
  Connection connection;
  if (!connection.usable()) return Error{displayError().error()};
  ShareableContent content;
  content.displays = monitors(connection);
  // Describing the clients needs an Xlib display, so a second connection is opened. It can close
  // before the loop because the descriptions are copies.
  Display* display = x11::openDisplay();
  if (!display) return Error{displayError().error()};
  auto clients = x11::describeClients(display);
  XCloseDisplay(display);
  // The registry names an application; WM_CLASS stands in where it has none.
  std::map<pid_t, RunningApplication> registered;
  if (isInstalled<Workspace>())
    for (auto& app : get<Workspace>()->runningApplications()) registered[app.processIdentifier] = app;
  for (auto& client : clients) {
    ShareableWindow window;
    // X window ids fit in 32 bits, so the cast loses nothing.
    window.windowID = static_cast<std::uint32_t>(client.window);
    window.frame = {static_cast<double>(client.x), static_cast<double>(client.y), static_cast<double>(client.width),
                    static_cast<double>(client.height)};
    window.title = client.title;
    window.isOnScreen = client.onScreen;
    if (client.pid) {
      ShareableApplication owner{*client.pid, client.windowClass.value_or(""), client.windowClass.value_or("")};
      // A registered application replaces the class only if it has a bundle identifier; otherwise
      // WM_CLASS serves as both identifier and name, or an empty string where that is absent too.
      if (auto found = registered.find(*client.pid); found != registered.end() && found->second.bundleIdentifier) {
        owner.bundleIdentifier = *found->second.bundleIdentifier;
        owner.applicationName = found->second.localizedName.value_or(owner.applicationName);
      }
      window.owningApplication = owner;
    }
    content.windows.push_back(std::move(window));
  }
  return content;
}

Result<CapturedImage> XcbScreenCapture::captureWindow(std::uint32_t windowID) {
  Connection connection;
  if (!connection.usable()) return Error{displayError().error()};
  auto geometry = windowGeometry(connection.c, connection.screen->root, windowID);
  if (!geometry) return Error{kWindowClosed};
  // The server reads a window only while it is viewable and wholly on the screen, so a minimised
  // one ends in an error here. The window may also close between the two requests.
  return readDrawable(connection.c, windowID, 0, 0, geometry->width, geometry->height);
}

Result<CapturedImage> XcbScreenCapture::captureScreen(const PixelRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return Error{"an empty rectangle cannot be captured"};
  Connection connection;
  if (!connection.usable()) return Error{displayError().error()};
  // The rectangle is in root coordinates, and the server refuses one that reaches outside the root
  // window.
  return readDrawable(connection.c, connection.screen->root, rect.x, rect.y, rect.width, rect.height);
}

}  // namespace vexa::platform
