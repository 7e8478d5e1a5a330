/*
 * Tests the length first, then every character; an empty id or an upper-case digit is refused.
 */
#include "app/downloads/scheduler_cid.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

bool is_scheduler_cid(std::string_view cid) {
  return cid.size() == 64 &&
         std::all_of(cid.begin(), cid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace corvetail::app::downloads
