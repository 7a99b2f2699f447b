#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace vexa::bridge {

inline constexpr int kDefaultPort = 19820;

// Read once at start-up and never again.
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
