#pragma once
// Short forms of ids for log lines: enough to tell ids apart when reading a log, short enough
// to keep the line readable. Ids are ASCII in practice; the cuts still never split a UTF-8
// character. Views point into the argument, so the id must outlive them.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvetail {

/// The first `count` characters of the id: group ids, and message ids of older writers.
std::string_view first_chars(std::string_view id, std::size_t count = 8);

/// A message id's 8 telling characters: the last 8 of a time-ordered UUID (its first ones are the
/// millisecond it was written, alike for every message of a minute), else the first 8.
std::string_view message_chars(std::string_view id);

/// The end of the id, at least `count` bytes from a character boundary (the last `count`
/// characters of an ASCII id): peer ids, whose base58 texts start alike ("12D3KooW").
std::string_view last_chars(std::string_view id, std::size_t count = 8);

/// Any other id: whole up to 16 bytes, else its first 8 and last 6 characters joined by "...".
std::string short_id(std::string_view id);

}  // namespace corvetail
