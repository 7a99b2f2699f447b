#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace vexa::bridge {

inline constexpr int kDefaultPort = 19820;

// Read at start-up, and once more only when it held no token and the server
// then answers (a vexa started for the first time has just written one).
struct BridgeConfig {
  std::string token;  // empty: requests go without "Authorization"
  int port = kDefaultPort;
};

// Reads "token" and "port" from ~/.vexa/config.json. Whatever is missing or
// malformed takes its default silently; a file that other users could have
// written is not trusted at all.
BridgeConfig readBridgeConfig();
BridgeConfig readBridgeConfig(const std::filesystem::path& file);

}  // namespace vexa::bridge
