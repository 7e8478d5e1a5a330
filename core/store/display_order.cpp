/*
 * Keeps an id's text as the sort key only when its milliseconds, cut to seconds, equal the
 * timestamp.
 */
#include "core/store/display_order.hpp"

#include "core/util/uuid.hpp"

namespace corvetail::core {

std::string writer_order(std::string_view id, std::int64_t timestamp) {
  auto read = read_time_ordered_id(id);
  if (!read || read->unix_ms / 1000 != timestamp) return std::string(kNoWriterOrder);
  return std::move(read->text);
}

}  // namespace corvetail::core
