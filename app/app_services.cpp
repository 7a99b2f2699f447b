/*
 * Keeps one process-wide AppServices object, created on first use and never deleted, and takes
 * servicesMutex around each read or replacement of it.
 */
#include "app/app_services.h"

#include <mutex>

namespace vexa {
namespace {

std::mutex servicesMutex;
AppServices& installed() {
  static auto* services = new AppServices();
  return *services;
}

}  // namespace

void installAppServices(AppServices services) {
  std::lock_guard lock(servicesMutex);
  installed() = std::move(services);
}

AppServices appServices() {
  std::lock_guard lock(servicesMutex);
  return installed();
}

}  // namespace vexa
