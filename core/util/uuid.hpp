#pragma once
// UUIDs in their 36-character text form (lower-case hex with hyphens, 8-4-4-4-12): random ones
// (version 4) as like, report and file ids, and time-ordered ones (version 7) as the ids of the
// messages this node writes, so that the order one writer wrote in can be read back from the ids
// whatever order they arrive in. Both are plain UUID texts to whoever treats ids as opaque keys.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {

/// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx, 122 random bits.
std::string uuid_v4();

/// xxxxxxxx-xxxx-7xxx-[89ab]xxx-xxxxxxxxxxxx: 48 bits of Unix milliseconds, a 12-bit counter
/// and 62 random bits. Every id the process makes sorts, as text, after the one made before it,
/// also within one millisecond and when the wall clock steps back.
std::string uuid_v7();

/// A time-ordered UUID as read back: its text in lower case, which sorts in the order its writer
/// made it, and the Unix milliseconds it claims.
struct TimeOrderedId {
  std::string text;
  std::int64_t unix_ms = 0;
};

/// The id read as a time-ordered UUID (either case); none for any other id.
std::optional<TimeOrderedId> read_time_ordered_id(std::string_view id);

/// The generator behind `uuid_v7`, with the clock handed in. The millisecond field never goes
/// below the one of the previous id; within one millisecond the counter counts up from 0, and
/// when it is spent the id takes the next millisecond, so ids strictly increase as text.
class TimeOrderedIds {
 public:
  std::string next(std::int64_t now_ms);

 private:
  std::mutex mutex_;
  std::int64_t last_ms_ = -1;
  std::uint32_t counter_ = 0;
};

}  // namespace corvetail::core
