/*
 * Turns setting texts into numbers and device ids into text and back. The parsers trim blanks,
 * drop one leading plus and hand the rest to std::from_chars, accepting the result only when every
 * character was consumed.
 */
#include "core/account_state/acct_setting_numbers.hpp"

#include <charconv>
#include <cstdio>

namespace corvetail::core {
namespace {

std::string_view acct_number_trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Whole-text parse in `base` of digits only (no sign left).
template <class T>
std::optional<T> parse_digits(std::string_view digits, int base) {
  // from_chars takes a minus for a signed type, so this check stops "+-5" from reading as -5 once
  // the plus is gone.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // "12a" stops early at the letter and is refused, as is "0x1f" in base 16; a number too large
  // for T sets the error.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string_view without_plus(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::uint64_t parse_acct_u64(std::string_view text) {
  return parse_digits<std::uint64_t>(without_plus(acct_number_trim(text)), 10).value_or(0);
}

std::optional<std::int64_t> parse_acct_i64(std::string_view text) {
  text = acct_number_trim(text);
  if (text.starts_with('-')) {
    // from_chars takes the minus sign itself; only digits may follow it.
    if (text.size() < 2 || text[1] == '+' || text[1] == '-') return std::nullopt;
    // Sign and digits are parsed together because -9223372036854775808 has no positive counterpart
    // in 64 bits.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return parse_digits<std::int64_t>(without_plus(text), 10);
}

std::optional<std::uint64_t> parse_acct_device(std::string_view text) {
  return parse_digits<std::uint64_t>(without_plus(acct_number_trim(text)), 16);
}

std::string format_acct_device(std::uint64_t device) {
  // Room for 16 digits and the closing zero; parse_acct_device reads the text back to the same
  // number.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(device));
  return text;
}

}  // namespace corvetail::core
