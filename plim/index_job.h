#pragma once
// The record of a code index's last job, as the status request reports it.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace plim {

enum class IndexJobState : uint8_t { Idle, Indexing, Completed, Failed };

struct IndexJob {
  IndexJobState state = IndexJobState::Idle;
  std::string project;
  int32_t symbols = 0;  // when completed
  std::string error;    // when failed

  static IndexJob failed(std::string project) {
    std::string error = "indexing failed for '" + project + "' (code -1)";
    return {IndexJobState::Failed, std::move(project), 0, std::move(error)};
  }
  static IndexJob failed(std::string project, const std::string& reason) {
    std::string error = "indexing failed for '" + project + "': " + reason;
    return {IndexJobState::Failed, std::move(project), 0, std::move(error)};
  }

  // The "background_indexing" part of the status.
  vexa::json toJson() const;
};

}  // namespace plim
