#include "p2p/util/short_id.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail {

std::string_view first_chars(std::string_view id, std::size_t count) { return utf8_first_chars(id, count); }

std::string_view last_chars(std::string_view id, std::size_t count) { return utf8_suffix(id, count); }

std::string short_id(std::string_view id) {
  if (id.size() <= 16) return std::string(id);
  return std::string(utf8_prefix(id, 8)) + "..." + std::string(utf8_suffix(id, 6));
}

}  // namespace corvetail
