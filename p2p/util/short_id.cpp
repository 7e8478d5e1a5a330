/*
 * Cuts ids down for logs by leaving each cut to the UTF-8 boundary functions; short_id alone
 * builds a new string, the others return views.
 */
#include "p2p/util/short_id.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail {

std::string_view first_chars(std::string_view id, std::size_t count) { return utf8_first_chars(id, count); }

std::string_view message_chars(std::string_view id) {
  // 8-4-4-4-12 hex digits, version 7 in the third group.
  const bool time_ordered = id.size() == 36 && id[8] == '-' && id[13] == '-' && id[14] == '7' && id[18] == '-' &&
                            id[23] == '-';
  // The last group starts at byte 24, so 28 skips four of its digits and leaves 8.
  return time_ordered ? id.substr(28) : first_chars(id);
}

std::string_view last_chars(std::string_view id, std::size_t count) { return utf8_suffix(id, count); }

std::string short_id(std::string_view id) {
  // For ASCII the shortened form takes 8 + 3 + 6 = 17 bytes, so cutting 16 or fewer would save
  // nothing.
  if (id.size() <= 16) return std::string(id);
  return std::string(utf8_prefix(id, 8)) + "..." + std::string(utf8_suffix(id, 6));
}

}  // namespace corvetail
