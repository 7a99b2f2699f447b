/*
 * Each hold raises a shared counter when built and lowers it when destroyed, so `active` returns
 * to zero once the holds are released.
 */
#pragma once
#include <atomic>
#include <string>

#include "platform/sleep_inhibitor.h"

namespace vexa::platform {

// Counts the holds that are alive.
class FakeSleepInhibitor : public SleepInhibitor {
 public:
  std::unique_ptr<Hold> hold(const std::string&) override { return std::make_unique<CountedHold>(active); }

  std::atomic<int> active{0};

 private:
  class CountedHold : public Hold {
   public:
    explicit CountedHold(std::atomic<int>& count) : count_(count) { ++count_; }
    ~CountedHold() override { --count_; }

   private:
    // Refers to the inhibitor's own counter, so a hold must not outlive it.
    std::atomic<int>& count_;
  };
};

}  // namespace vexa::platform
