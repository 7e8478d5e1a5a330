#pragma once
// Numbers kept as decimal text in the chat's settings: white space around the digits is
// allowed, one sign ('+' for both, '-' for signed ones), nothing else, no overflow.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvetail::app::pchat {

std::optional<std::uint32_t> parse_setting_u32(std::string_view text);
std::optional<std::int64_t> parse_setting_i64(std::string_view text);

}  // namespace corvetail::app::pchat
