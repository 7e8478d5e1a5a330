#pragma once
// The words in which private-chat records name their stored numbers. Every conversion is total:
// a number the store should never hold still gives a word (the one named for "any other").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app {

/// A chat's `state`: 1 "waiting", 3 "blocked", anything else "active".
std::string_view chat_state_word(std::int64_t state);
/// How a chat or request began (`via`): 1 "group", 2 "link", anything else empty.
std::string_view chat_origin_word(std::int64_t via);
/// A chat link's `kind`: 1 "single", 2 "permanent", anything else or none empty.
std::string_view chat_link_kind_word(std::optional<std::int64_t> kind);
/// A request's `preview_kind`: 1 "text", 2 "photo", anything else "none".
std::string_view request_preview_kind_word(std::int64_t kind);

}  // namespace corvetail::app
