#pragma once
// How the account state's own settings read their numbers: a damaged text reads as "none"
// (or 0), never as a failure, so the state heals by writing a fresh value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {

/// Blanks trimmed, an optional "+", decimal digits; 0 for anything else or above 2^64 − 1.
std::uint64_t parse_acct_u64(std::string_view text);
/// Blanks trimmed, an optional "+" or "-", decimal digits; none for anything else or overflow.
std::optional<std::int64_t> parse_acct_i64(std::string_view text);
/// A device id: blanks trimmed, an optional "+", hexadecimal digits of either case, at most 64
/// significant bits; none for anything else.
std::optional<std::uint64_t> parse_acct_device(std::string_view text);
/// 16 lower-case hexadecimal digits.
std::string format_acct_device(std::uint64_t device);

}  // namespace corvetail::core
