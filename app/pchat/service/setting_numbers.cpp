/*
 * Turns setting text into a number in three steps: trim blanks, drop one leading plus, then let
 * `from_chars` read the rest. Each failure gives none rather than a partial or clamped value.
 */
#include "app/pchat/service/setting_numbers.hpp"

#include <charconv>

namespace corvetail::app::pchat {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

template <class Number>
std::optional<Number> whole_number(std::string_view digits) {
  // from_chars takes a '-' for signed types itself; a second sign or an empty rest fails there.
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text: "12x" stops at the x. "4294967296" as 32 bits gives an
  // out-of-range error.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string_view without_plus(std::string_view text) {
  // `from_chars` accepts no plus, so "+5" becomes "5"; "+-5" keeps its plus and therefore fails.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::uint32_t> parse_setting_u32(std::string_view text) {
  return whole_number<std::uint32_t>(without_plus(trimmed(text)));
}

std::optional<std::int64_t> parse_setting_i64(std::string_view text) {
  return whole_number<std::int64_t>(without_plus(trimmed(text)));
}

}  // namespace corvetail::app::pchat
