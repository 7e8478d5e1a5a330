/*
 * Stores the progress of a restore as text settings and reads it back as a record. Starting a
 * restore or marking an account as created here replaces the whole prefix, while later notes set
 * one key each, so those two belong after begin_restore_status. Reads through restore_setting
 * treat store errors as absent keys; restore_in_progress is the one that tells the two apart.
 */
#include "core/store/restore_marks.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kRestoreStartedKey = "restore:started_at";
constexpr std::string_view kRestoreAccountKey = "restore:account";
constexpr std::string_view kRestoreRootSeenKey = "restore:root_seen";
constexpr std::string_view kRestoreFinishedKey = "restore:finished_at";
constexpr std::string_view kRestoreCreatedHereKey = "restore:created_here";

std::string_view restore_trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character is known to exist here, so the second search cannot fail; " a b \n"
  // gives "a b".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A store error reads as an absent key.
std::optional<std::string> restore_setting(SqliteStore& store, std::string_view key) {
  auto value = get_config(store, key);
  if (!value || !*value) return std::nullopt;
  return std::string(restore_trimmed(**value));
}

std::optional<std::int64_t> restore_seconds(const std::optional<std::string>& text) {
  return text ? parse_config_int(*text) : std::nullopt;
}

std::uint64_t restore_counter(const std::optional<std::string>& text) {
  // The whole text must be a decimal that fits 64 bits. "12x" stops early and an overflow sets the
  // error, and both give 0, the same as an absent key.
  if (!text || text->empty()) return 0;
  std::uint64_t value = 0;
  const auto* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value);
  return error == std::errc() && stop == end ? value : 0;
}

}  // namespace

Result<void> begin_restore_status(SqliteStore& store, std::int64_t started_at, std::string_view account,
                                  std::uint64_t root_seen) {
  const std::vector<ConfigPair> marks{
      {std::string(kRestoreStartedKey), std::to_string(started_at)},
      {std::string(kRestoreAccountKey), std::string(account)},
      {std::string(kRestoreRootSeenKey), std::to_string(root_seen)},
  };
  // Replacing the prefix also clears an earlier finish time, which would otherwise make the new
  // restore look ended.
  return replace_config_prefix(store, kRestorePrefix, marks);
}

Result<void> mark_created_here(SqliteStore& store, std::string_view account) {
  const std::vector<ConfigPair> marks{{std::string(kRestoreCreatedHereKey), std::string(account)}};
  return replace_config_prefix(store, kRestorePrefix, marks);
}

std::optional<std::string> created_here_account(SqliteStore& store) {
  return restore_setting(store, kRestoreCreatedHereKey);
}

std::optional<RestoreRecord> load_restore_status(SqliteStore& store) {
  const auto started = restore_seconds(restore_setting(store, kRestoreStartedKey));
  auto account = restore_setting(store, kRestoreAccountKey);
  // Start and account are essential, so lacking either there is no record. An unreadable root
  // becomes 0 and an unreadable finish time counts as not finished.
  if (!started || !account || account->empty()) return std::nullopt;
  return RestoreRecord{*started, std::move(*account), restore_counter(restore_setting(store, kRestoreRootSeenKey)),
                       restore_seconds(restore_setting(store, kRestoreFinishedKey))};
}

bool restore_running(const std::optional<RestoreRecord>& record, std::string_view account, std::int64_t now_s) {
  if (!record || record->account != account || record->finished_at) return false;
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  // The sum is capped at the largest value because signed overflow is undefined. A start at 1,000
  // gives a cap of 260,200: the restore runs at 260,199 and no longer at 260,200.
  const auto cap = record->started_at > largest - kRestoreCapSeconds ? largest : record->started_at + kRestoreCapSeconds;
  return now_s < cap;
}

Result<bool> restore_in_progress(SqliteStore& store, std::string_view account, std::int64_t now_s) {
  // load_restore_status would turn a store error into "no restore", so each key it uses is read
  // once beforehand just to bring such an error to the caller.
  for (auto key : {kRestoreStartedKey, kRestoreAccountKey, kRestoreRootSeenKey, kRestoreFinishedKey}) {
    if (auto read = get_config(store, key); !read) return tl::unexpected(read.error());
  }
  return restore_running(load_restore_status(store), account, now_s);
}

Result<void> note_restore_root_seen(SqliteStore& store, std::uint64_t root_seen) {
  return set_config(store, kRestoreRootSeenKey, std::to_string(root_seen));
}

Result<void> mark_restore_finished(SqliteStore& store, std::int64_t now_s) {
  return set_config(store, kRestoreFinishedKey, std::to_string(now_s));
}

}  // namespace corvetail::core
