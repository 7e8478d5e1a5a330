/*
 * Maps stored numbers to fixed words; the returned views refer to string literals, so they stay
 * valid for the whole run.
 */
#include "app/records/pchat_words.hpp"


namespace corvetail::app {

std::string_view chat_state_word(std::int64_t state) {
  switch (state) {
    case 1: return "waiting";
    case 3: return "blocked";
    default: return "active";
  }
}

std::string_view chat_origin_word(std::int64_t via) {
  switch (via) {
    case 1: return "group";
    case 2: return "link";
    default: return "";
  }
}

std::string_view chat_link_kind_word(std::optional<std::int64_t> kind) {
  // An empty optional compares unequal to any number, so it falls through both tests without being
  // dereferenced.
  if (kind == 1) return "single";
  if (kind == 2) return "permanent";
  return "";
}

std::string_view request_preview_kind_word(std::int64_t kind) {
  switch (kind) {
    case 1: return "text";
    case 2: return "photo";
    default: return "none";
  }
}

}  // namespace corvetail::app
