#pragma once
// How far the one-time move of the legacy recovery index has come, kept in "acct:legacy_index":
// absent (nothing decided), "1" (done), "reintentar" (entries were left to retry) or
// "sin-lista:" first:checks:last (the nodes that answered held no index). Any other text counts
// as done, so a value this version cannot read never starts the move again.
//
// With no index on the nodes the move keeps looking for a while: at most one check is counted
// per 6 hours, and after 4 counted checks spread over at least 3 days it gives up for good.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvetail::app::pchat {

inline constexpr std::string_view kLegacyIndexSetting = "acct:legacy_index";
inline constexpr std::string_view kLegacyIndexDone = "1";
inline constexpr std::string_view kLegacyIndexRetry = "reintentar";

struct NoListRecord {
  std::int64_t first_seen = 0;
  std::uint32_t checks = 0;
  std::int64_t last_check = 0;
  bool operator==(const NoListRecord&) const = default;
};

/// What the setting asks of the next run.
struct LegacyIndexProgress {
  struct Fresh {};        ///< absent: a full attempt with the account-lists check
  struct Retry {};        ///< "reintentar"
  struct Done {};         ///< "1" or any text this version does not read
  std::variant<Fresh, Retry, NoListRecord, Done> state;

  /// A run that skips the account-lists check.
  bool forced() const { return std::holds_alternative<Retry>(state) || std::holds_alternative<NoListRecord>(state); }
};
LegacyIndexProgress read_legacy_index_progress(const std::optional<std::string>& value);

std::string format_no_list_record(const NoListRecord& record);

/// One attempt whose nodes answered only "not found", at `now`: the value to store and whether
/// the move gives up (`value` is then "1").
struct NoListStep {
  std::string value;
  bool gave_up = false;
  /// No record was stored before this attempt.
  bool first = false;
};
NoListStep no_list_step(const std::optional<NoListRecord>& record, std::int64_t now);

}  // namespace corvetail::app::pchat
