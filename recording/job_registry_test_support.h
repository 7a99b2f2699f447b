#pragma once
// For tests of background jobs: a job's JSON once it has finished.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "recording/job_registry.h"

namespace vexa::testing {

// Polls for up to two minutes; a job still running then fails the test.
inline json finishedJob(JobRegistry& registry, const std::string& id) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    auto job = registry.jobJSON(id);
    if (job && (*job)["state"] != "running") return *job;
  }
  ADD_FAILURE() << "job " << id << " never finished";
  return json::object();
}

}  // namespace vexa::testing
