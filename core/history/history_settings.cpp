/*
 * Keeps a group's list of saturated seconds, does the arithmetic that compares local and remote
 * counts, and builds the fill's log texts. Only `record_saturated_second` touches the store: it
 * reads the list under `saturated_key`, merges through `add_saturated_second` and writes back only
 * a changed list. The other functions work on their arguments alone. Counts may come from damaged
 * text or from a peer, so the arithmetic saturates instead of overflowing.
 */
#include "core/history/history_settings.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "core/store/settings.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kSettingsMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSettingsMin = std::numeric_limits<std::int64_t>::min();

// An optional sign, then digits and nothing else, within range.
std::optional<std::int64_t> strict_i64(std::string_view text) {
  // `from_chars` takes a minus but no plus, so the plus is stripped by hand. Without the second
  // check "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text: "12x" stops at the x and is refused, as is a number
  // out of range.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// On overflow the sign of `b` tells the side: subtracting a negative can only pass the maximum,
// subtracting a positive only the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? kSettingsMax : kSettingsMin;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? kSettingsMax : kSettingsMin;
}

}  // namespace

// Stored values are found again by this exact text, so changing a prefix orphans them. The full id
// is used because the short form in the logs may be shared by two groups.
std::string saturated_key(std::string_view group_id) { return "hist:saturated:" + std::string(group_id); }
std::string gap_key(std::string_view group_id) { return "hist:gap:" + std::string(group_id); }

std::optional<std::string> add_saturated_second(std::string_view current, std::int64_t second) {
  std::set<std::int64_t> seconds;
  // `<=` lets the last part, or an empty list, go through once; `start` then passes the end.
  // "5,x,9" yields 5 and 9.
  for (std::size_t start = 0; start <= current.size();) {
    const auto comma = std::min(current.find(',', start), current.size());
    if (auto value = strict_i64(trim_white_space(current.substr(start, comma - start)))) seconds.insert(*value);
    start = comma + 1;
  }
  // The set sorts and drops duplicates, so the first element is the oldest, which the trim below
  // removes.
  if (!seconds.insert(second).second) return std::nullopt;
  while (seconds.size() > kSaturatedSecondsKept) seconds.erase(seconds.begin());
  // With 16 newer seconds held, the trim has just removed the new one; returning nothing spares
  // the caller a pointless write.
  if (!seconds.contains(second)) return std::nullopt;
  std::string text;
  for (const auto value : seconds) {
    if (!text.empty()) text += ',';
    text += std::to_string(value);
  }
  return text;
}

void record_saturated_second(SqliteStore& store, std::string_view group_id, std::int64_t second,
                             const p2p::PeerId& responder) {
  spdlog::warn(
      "[SYNC] segundo saturado: grupo {} ts={} de {} (página entera de un mismo segundo y recortada); se salta el "
      "resto de ese segundo",
      group_short(group_id), second, responder.to_base58());
  auto current = get_config(store, saturated_key(group_id));
  const std::string list = current && *current ? **current : std::string();
  // The write's result is dropped on purpose: failing to note the second must not stop the caller.
  // The warning above is logged even when the list already held it.
  if (auto merged = add_saturated_second(list, second)) (void)set_config(store, saturated_key(group_id), *merged);
}

// "7" gives 7, while "abc", an empty text or a number out of range gives the maximum. Only absent
// text gives nothing, so callers can tell a missing counter from a damaged one.
std::optional<std::int64_t> parse_i64_text(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return strict_i64(trim_white_space(*text)).value_or(kSettingsMax);
}

// Without a gap on record, any lead of the remote counts. With remote 1000, local 900 and gap 90
// the slack is 5, so 100 > 95 holds; with gap 95 the limit is 100 and it does not.
bool gap_exceeds(bool skip, std::int64_t remote, std::int64_t local, bool has_gap, std::int64_t gap) {
  if (skip || remote <= local) return false;
  if (!has_gap) return true;
  const std::int64_t positive = std::max<std::int64_t>(remote, 0);
  // Rounds up without adding to `positive`, which could overflow near the maximum: 401 gives 3,
  // and 300 gives 2.
  const std::int64_t slack = std::max<std::int64_t>(positive / 200 + (positive % 200 != 0 ? 1 : 0), 2);
  return static_cast<std::uint64_t>(saturating_sub(remote, local)) >
         static_cast<std::uint64_t>(saturating_add(gap, slack));
}

// For example (100, 90, 50, 45) gives min(10, 5) = 5; if either difference is negative the result
// is 0.
std::int64_t min_of_two_gaps(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return std::max<std::int64_t>(std::min(saturating_sub(a, b), saturating_sub(c, d)), 0);
}

std::string peer_short(const p2p::PeerId& peer) { return std::string(last_chars(peer.to_base58())); }

std::string_view group_short(std::string_view group_id) { return utf8_prefix(group_id, 8); }

std::string after_row_text(const std::optional<std::string>& row) {
  return row ? fmt::format(" tras {}", message_chars(*row)) : std::string();
}

// The siblings are tested first, so a fill in which neither kind delivered rows reads "nerve".
std::string_view history_source_kind_label(const SourceFigures& sibling, const SourceFigures& nerve) {
  if (sibling.rows == 0) return "nerve";
  if (nerve.rows == 0) return "hermano";
  return "hermano+nerve";
}

std::string history_fill_done_line(std::string_view group_id, std::uint64_t local, std::int64_t total,
                                   std::int64_t elapsed_ms, const SourceFigures& sibling, const SourceFigures& nerve) {
  return fmt::format(
      "[HIST] {} completo {}/{} en {} ms por {} hermano págs={} filas={} bytes={} · nerve págs={} filas={} bytes={}",
      group_short(group_id), local, total, elapsed_ms, history_source_kind_label(sibling, nerve), sibling.pages,
      sibling.rows, sibling.bytes, nerve.pages, nerve.rows, nerve.bytes);
}

// With no previous floor, or one equal to or below the new one, the text is "anotado en".
std::string history_ladder_note(std::string_view group_id, std::optional<std::int64_t> previous_floor,
                                 std::int64_t floor, std::uint64_t local, std::int64_t sibling_total) {
  const bool lowered = previous_floor && floor < *previous_floor;
  return fmt::format("[HIST] {} corte del hermano {} ts={} ({}/{})", group_short(group_id),
                     lowered ? "baja a" : "anotado en", floor, local, sibling_total);
}

// Two steps share one text, so the end of the line alone doesn't tell them apart. With no default,
// compilers that check enum switches can point out a new step left without a text.
std::string_view next_step_text(NextStep step) {
  switch (step) {
    case NextStep::DeltaAfter: return "el delta a los nerves de después";
    case NextStep::NextSibling: return "el siguiente hermano con la reconciliación";
    case NextStep::FillFromFloor: return "el relleno sigue con los nerves desde su suelo";
    case NextStep::DeltaAfterStopped: return "el delta a los nerves de después";
    case NextStep::ClassicWithSibling: return "lo del D7 con este hermano";
    case NextStep::DeltaOnly: return "el delta a los nerves de después y nada más";
  }
  return "el delta a los nerves de después";
}

// `stopped` picks the verdict: the reason for stopping when set, the sibling's total otherwise.
// Most arguments are plain counters matched to the text by position alone, so a new figure must go
// into both at the same place.
std::string history_exact_note(std::string_view group_id, const ExactCheck& check, const ComparisonStats& s,
                               std::int64_t elapsed_ms, NextStep next) {
  const auto verdict =
      check.stopped ? fmt::format("comprobación con {} sin confirmar: {}", peer_short(check.sibling),
                                  comparison_stop_text(*check.stopped))
                    : fmt::format("comprobado por identificadores con {} (total={})", peer_short(check.sibling),
                                  check.sibling_total);
  return fmt::format(
      "[HIST] {} {}: {} sesiones, {} rondas, {}+{} B; faltaban {}; quitados {} con lápida, {} superados, {} pasajeros "
      "y {} no válidos; pedidas {} en {} lotes ({} guardadas, {} con lápida al guardar, {} no servidas, {} "
      "rechazadas, {} más nuevas aquí, {} pasajeras, {} sin llegar); {} ms; sobraban {}, anotados {}, recuperados {} "
      "→ {}",
      group_short(group_id), verdict, s.sessions, s.rounds, s.bytes_sent, s.bytes_received, s.missing,
      s.removed_tombstoned, s.removed_superseded, s.removed_transient, s.invalid, s.asked, s.batches, s.stored,
      s.tombstoned_at_save, s.not_served, s.rejected, s.newer_here, s.transient, s.not_arrived, elapsed_ms, s.extras,
      s.excess_noted, s.already_held, next_step_text(next));
}

}  // namespace corvetail::core
