// The objects served today from Lethe fragments: the count grows within one local date and
// starts again at 0 when the date changes, read or written first.
#include "app/state/network/lethe_hits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace corvetail::app {
namespace {

// The test reads dates in UTC and puts the zone it found back.
class UtcZone {
 public:
  UtcZone() {
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LetheHitsToday, TheCountStartsAgainWhenTheLocalDateChanges) {
  UtcZone utc;
  constexpr std::int64_t kMidnight = 1'700'006'400;  // 2023-11-15 00:00:00 UTC
  std::int64_t now = kMidnight - 2;
  LetheHitsToday hits([&now] { return now; });
  EXPECT_EQ(hits.count(), 0u);
  hits.note_served();
  hits.note_served();
  now = kMidnight - 1;
  EXPECT_EQ(hits.count(), 2u) << "the last second of the day is still today";
  now = kMidnight;
  EXPECT_EQ(hits.count(), 0u) << "read first after midnight";
  hits.note_served();
  now = kMidnight + 86'399;
  hits.note_served();
  EXPECT_EQ(hits.count(), 2u);
  now = kMidnight + 86'400;
  hits.note_served();
  EXPECT_EQ(hits.count(), 1u) << "written first after midnight";
  now = kMidnight - 10;
  EXPECT_EQ(hits.count(), 0u) << "a clock set back to another date starts again too";
}

}  // namespace
}  // namespace corvetail::app
