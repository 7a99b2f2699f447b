#pragma once
// For the calendar tests: a time zone for the life of a scope, and a private
// HOME whose store root holds a copy of a fixture vdir.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "base/test_support.h"
#include "calendar/calendar_kit.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/platform.h"

namespace vexa::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// ~/.vexa/calendars of a fresh HOME, filled from testdata/<fixture>.
class FixtureVdir {
 public:
  explicit FixtureVdir(const std::string& fixture = "vdir") {
    std::filesystem::create_directories(home_.path() / ".vexa");
    std::filesystem::copy(std::filesystem::path(vexa::testing::testDataDir()) / fixture, root(),
                          std::filesystem::copy_options::recursive);
  }
  std::filesystem::path root() const { return home_.path() / ".vexa/calendars"; }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  ScopedTempHome home_;
};

// The fixture vdir read and written through the real store.
class VdirKitTest : public ::testing::Test {
 protected:
  FixtureVdir vdir;
  std::shared_ptr<calendar::VdirCalendarStore> store = std::make_shared<calendar::VdirCalendarStore>();
  platform::ScopedBackend<platform::CalendarStore> backend{store};
  calendar::CalendarKit kit;
};

}  // namespace vexa::testing
