#pragma once
// How the client opened its session: its last "initialize" request and its
// "initialized" notice, kept as it sent them so that the bridge can open a
// new session the same way when Vexa no longer knows the old one.
#include <optional>
#include <string>

namespace vexa::bridge {

class ClientHandshake {
 public:
  // Keeps the line when it is one of the two; a new "initialize" starts over.
  void noteForwarded(const std::string& line);

  const std::optional<std::string>& initializeLine() const { return initialize_; }
  const std::optional<std::string>& initializedLine() const { return initialized_; }

 private:
  std::optional<std::string> initialize_;
  std::optional<std::string> initialized_;
};

}  // namespace vexa::bridge
