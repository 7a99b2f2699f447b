/*
 * Cuts a byte stream into lines, holding an unfinished line in pending_ between calls. Once a line
 * outgrows maxLine_, its bytes go to the id scanner instead, and its line feed triggers onDropped
 * in place of onLine.
 */
#include "bridge/line_splitter.h"

#include "bridge/bridge_output.h"

namespace vexa::bridge {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
                        const std::function<void(const std::optional<json>& id)>& onDropped) {
  while (!bytes.empty()) {
    std::size_t newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    if (dropping_) {
      droppedId_.feed(piece);
    } else if (pending_.size() + piece.size() > maxLine_) {
      logBridgeMessage("dropped a request line longer than " + std::to_string(maxLine_) + " bytes");
      // The scanner must see the line from its start, so the held bytes go in before pending_ is
      // emptied.
      droppedId_ = {};
      droppedId_.feed(pending_);
      droppedId_.feed(piece);
      pending_.clear();
      pending_.shrink_to_fit();
      dropping_ = true;
    } else {
      pending_.append(piece);
    }
    if (newline == std::string_view::npos) return;
    if (dropping_)
      onDropped(droppedId_.id());
    else
      onLine(pending_);
    pending_.clear();
    dropping_ = false;
    bytes.remove_prefix(newline + 1);
  }
}

}  // namespace vexa::bridge
