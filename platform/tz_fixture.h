// Test support: sets TZ for a guard's lifetime and puts the earlier value back afterwards,
// making the time functions read the zone again each time.
#ifndef TEV_PLATFORM_TZ_FIXTURE_H
#define TEV_PLATFORM_TZ_FIXTURE_H

#include <stdlib.h>

#include <string>

#include "platform/plat_ftime.h"

namespace plattest {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char *zone) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    plat_tz_reset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    plat_tz_reset();
  }
  ZoneGuard(const ZoneGuard &) = delete;
  ZoneGuard &operator=(const ZoneGuard &) = delete;

 private:
  bool had_;
  std::string old_;
};

}  // namespace plattest

#endif
