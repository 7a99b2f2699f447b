#pragma once
// The process's notices by name ("com.vexa.recording.stateChanged",
// "com.vexa.humanGate.changed"): posted from any thread, delivered to every
// observer on the posting thread. Observers that touch windows hop to the
// main queue themselves.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa::base {

class NotificationCenter {
 public:
  using Observer = std::function<void(const json& userInfo)>;

  static NotificationCenter& defaultCenter();

  // Answers a token for removeObserver.
  int addObserver(const std::string& name, Observer observer);
  void removeObserver(int token);
  void post(const std::string& name, const json& userInfo = json::object());

 private:
  struct Entry {
    int token;
    std::string name;
    Observer observer;
  };
  std::mutex lock_;
  std::vector<Entry> observers_;  // guarded by lock_
  int nextToken_ = 1;             // guarded by lock_
};

}  // namespace vexa::base
