#pragma once
// ~/.vexa/config.json, the settings file shared with the bridge, the speech
// configuration and the settings window. Every writer goes through
// updateSharedConfig, which serialises writers across processes with an
// advisory lock and replaces the file atomically with mode 0600.
#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace vexa::base {

std::filesystem::path sharedConfigPath();

// The object in the file: empty when the file is missing, unreadable or
// holds no JSON object.
json readSharedConfig();

// Reads the object, lets `change` edit it and writes it back pretty-printed.
// A file that exists but does not hold a JSON object is kept as
// config.json.bak before it is replaced.
Result<void> updateSharedConfig(const std::function<void(json& config)>& change);

}  // namespace vexa::base
