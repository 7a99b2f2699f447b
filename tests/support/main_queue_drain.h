#pragma once
// For window tests: the main queue drained by hand, with Qt's events between.
#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "base/main_queue.h"

namespace vexa::testing {

// Runs main-queue tasks and Qt events until `done`, at most `limit`.
template <class Predicate>
bool drainUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    base::MainQueue::drain();
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace vexa::testing
