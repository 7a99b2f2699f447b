/*
 * Renders a job record as JSON, with the state deciding which keys appear: a completed job adds
 * symbols, a failed one error, an idle one nothing beyond status.
 */
#include "plim/index_job.h"

namespace plim {
namespace {

const char* stateName(IndexJobState state) {
  switch (state) {
    case IndexJobState::Indexing: return "indexing";
    case IndexJobState::Completed: return "completed";
    case IndexJobState::Failed: return "failed";
    // Idle shares the fallback below, so every path returns a name.
    case IndexJobState::Idle: break;
  }
  return "idle";
}

}  // namespace

vexa::json IndexJob::toJson() const {
  vexa::json part{{"status", stateName(state)}};
  if (state == IndexJobState::Idle) return part;
  part["project"] = project;
  if (state == IndexJobState::Completed) part["symbols"] = symbols;
  if (state == IndexJobState::Failed) part["error"] = error;
  return part;
}

}  // namespace plim
