#pragma once
// Local notices to the user (a recording saved, a human step waiting).
#include <string>

namespace vexa::platform {

struct Notification {
  std::string title;
  std::string subtitle{};  // what the notice is about, when the title is general
  std::string body;
  std::string category;    // "vexa.recording", or empty
  std::string identifier;  // unique per notice
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Whether notices can reach the user at all.
  virtual bool requestAuthorization() = 0;
  // Shown with the default sound; where no notice can be shown it goes to the log.
  virtual void post(const Notification& notification) = 0;
};

}  // namespace vexa::platform
