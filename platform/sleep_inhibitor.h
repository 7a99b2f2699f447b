#pragma once
// Keeps the machine from idling into sleep while a hold lives.
#include <memory>
#include <string>

namespace vexa::platform {

class SleepInhibitor {
 public:
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~SleepInhibitor() = default;
  virtual std::unique_ptr<Hold> hold(const std::string& reason) = 0;
};

}  // namespace vexa::platform
