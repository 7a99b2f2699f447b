/*
 * Keeps a list of observers by name and calls the matching ones, in the order they were added, on
 * the thread that posts.
 */
#include "base/notification_center.h"

#include <algorithm>

namespace vexa::base {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();
  return *center;
}

int NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard guard(lock_);
  // Tokens count up from 1 and are not handed out again after a removal.
  int token = nextToken_++;
  observers_.push_back({token, name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(int token) {
  std::lock_guard guard(lock_);
  std::erase_if(observers_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name, const json& userInfo) {
  // These are copies, so an observer removed during a post may still get that notice.
  std::vector<Observer> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& entry : observers_)
      if (entry.name == name) matching.push_back(entry.observer);
  }
  // Called outside the lock, so an observer may post or observe in turn.
  for (const auto& observer : matching) observer(userInfo);
}

}  // namespace vexa::base
