#pragma once
// Handing a text to the system's share menu. This system has none: the text is checked as the
// menu would take it, and then refused with a sentence that says so.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

inline constexpr const char* kNoShareMenu = "sin menú de compartir en este sistema";

struct ShareRequest {
  std::string title;
  std::string text;
};

/// Both trimmed; refused when the text is empty, or the title is over 200 characters or the
/// text over 4,096 (characters, not bytes).
tl::expected<ShareRequest, std::string> share_text_checked(std::string_view title, std::string_view text);

}  // namespace corvetail::app
