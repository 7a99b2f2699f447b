#include "bridge/line_splitter.h"

#include "bridge/bridge_output.h"

namespace vexa::bridge {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
  while (!bytes.empty()) {
    std::size_t newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    if (!dropping_) {
      if (pending_.size() + piece.size() > maxLine_) {
        logBridgeMessage("dropped a request line longer than " + std::to_string(maxLine_) + " bytes");
        pending_.clear();
        pending_.shrink_to_fit();
        dropping_ = true;
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    if (!dropping_) onLine(pending_);
    pending_.clear();
    dropping_ = false;
    bytes.remove_prefix(newline + 1);
  }
}

}  // namespace vexa::bridge
