/*
 * Turns the migration's setting into a progress state and back, and decides when a search without
 * result may stop. The no-list record is text of the form "sin-lista:first:checks:last", read
 * leniently and written in full. The step function takes the current time as an argument and
 * touches no store, so its caller has to save the value it returns.
 */
#include "app/pchat/account/legacy_index/legacy_index_progress.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kNoListPrefix = "sin-lista:";
constexpr std::int64_t kNoListCheckEvery = 21'600;
constexpr std::int64_t kNoListGiveUpAfter = 259'200;
constexpr std::uint32_t kNoListGiveUpChecks = 4;

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// The whole text must be one number; leftover characters, an empty text or an overflow give
// nullopt. One leading plus is dropped, as from_chars does not take it.
template <class Number>
std::optional<Number> parse_decimal(std::string_view text, bool minus_allowed) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (!minus_allowed && text.starts_with('-')) {
    return std::nullopt;
  }
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<NoListRecord> parse_no_list_record(std::string_view value) {
  if (value.size() < kNoListPrefix.size() || !value.starts_with(kNoListPrefix)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = value.substr(kNoListPrefix.size());
  // Reads at most three pieces and ignores what follows. "sin-lista:100" gives first 100, checks
  // 1, last 100; an unreadable second or third piece falls back in the same way.
  while (pieces.size() < 3) {
    const auto colon = rest.find(':');
    pieces.push_back(trim_blanks(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  const auto first = parse_decimal<std::int64_t>(pieces[0], true);
  if (!first) return std::nullopt;
  NoListRecord record{*first, 1, *first};
  if (pieces.size() > 1) record.checks = parse_decimal<std::uint32_t>(pieces[1], false).value_or(1);
  if (pieces.size() > 2) record.last_check = parse_decimal<std::int64_t>(pieces[2], true).value_or(*first);
  return record;
}

// now − then, held at the 64-bit bounds.
std::int64_t seconds_between(std::int64_t then, std::int64_t now) {
  std::int64_t difference = 0;
  // The times come from stored text and can be any 64-bit value, so the subtraction may overflow.
  if (__builtin_sub_overflow(now, then, &difference)) {
    return now > then ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

}  // namespace

LegacyIndexProgress read_legacy_index_progress(const std::optional<std::string>& value) {
  if (!value) return {LegacyIndexProgress::Fresh{}};
  if (*value == kLegacyIndexRetry) return {LegacyIndexProgress::Retry{}};
  if (auto record = parse_no_list_record(*value)) return {*record};
  // Any unknown text counts as done, a no-list record with an unreadable first time included.
  return {LegacyIndexProgress::Done{}};
}

std::string format_no_list_record(const NoListRecord& record) {
  return std::string(kNoListPrefix) + std::to_string(record.first_seen) + ":" + std::to_string(record.checks) + ":" +
         std::to_string(record.last_check);
}

NoListStep no_list_step(const std::optional<NoListRecord>& record, std::int64_t now) {
  NoListRecord next = record.value_or(NoListRecord{now, 0, now});
  // Runs closer together than the interval do not count as new checks, nor does a clock that went
  // back.
  if (!record || next.checks == 0 || seconds_between(next.last_check, now) >= kNoListCheckEvery) {
    if (next.checks < std::numeric_limits<std::uint32_t>::max()) ++next.checks;
    next.last_check = now;
  }
  // Both limits must hold. With first 0, checks 3 and last 237600, a run at 259200 makes the
  // fourth check and gives up.
  if (seconds_between(next.first_seen, now) >= kNoListGiveUpAfter && next.checks >= kNoListGiveUpChecks) {
    return {std::string(kLegacyIndexDone), true, !record};
  }
  return {format_no_list_record(next), false, !record};
}

}  // namespace corvetail::app::pchat
