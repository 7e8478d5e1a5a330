#pragma once
// The settings table `config`: one text value per text key. Single-key reads run on a read
// connection, writes on the writer. Prefix operations select by key range, so a prefix is
// matched exactly (byte for byte, case-sensitive).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using ConfigPair = std::pair<std::string, std::string>;

inline constexpr std::string_view kReadCursorPrefix = "read_ts:";
inline constexpr std::string_view kReadAutoPrefix = "read_auto:";
inline constexpr std::string_view kDiscardedProposalPrefix = "album-proposal:discarded:";
inline constexpr std::string_view kResealedPrefix = "vault-resealed:";
inline constexpr std::string_view kFillMarkPrefix = "hist:fill:";

/// A signed 64-bit decimal: an optional "+" or "-", then one or more digits and nothing else.
std::optional<std::int64_t> parse_config_int(std::string_view text);

// ---- single keys ------------------------------------------------------------------------------

Result<std::optional<std::string>> get_config(SqliteStore& store, std::string_view key);
/// The value, with an absent key and a failed read both as "": for settings whose empty value
/// means the default.
std::string get_config_or_empty(SqliteStore& store, std::string_view key);
/// The value when it is there and not empty; absent, empty and a failed read all as absent.
std::optional<std::string> get_nonempty_config(SqliteStore& store, std::string_view key);
/// INSERT OR REPLACE: the insert triggers of `config` fire on every call, also for an
/// unchanged value.
Result<void> set_config(SqliteStore& store, std::string_view key, std::string_view value);
/// `get_config`, `set_config` and `delete_config` on the writer connection their caller holds,
/// inside the caller's transaction.
Result<std::optional<std::string>> get_config_locked(Connection& writer, std::string_view key);
Result<void> set_config_locked(Connection& writer, std::string_view key, std::string_view value);
Result<void> delete_config_locked(Connection& writer, std::string_view key);
Result<void> delete_config(SqliteStore& store, std::string_view key);
/// Removes every key of `removed`, then writes every pair of `written`, in one transaction: all
/// or nothing, and only the rows named change (a key in both is written).
Result<void> change_config_keys(SqliteStore& store, const std::vector<ConfigPair>& written,
                                const std::vector<std::string>& removed);
/// True when the row was inserted, false when the key already existed.
Result<bool> set_config_if_absent(SqliteStore& store, std::string_view key, std::string_view value);
/// Writes only while `groups` has `group_id`, test and write in one statement.
Result<bool> set_config_if_group_exists(SqliteStore& store, std::string_view key, std::string_view value,
                                        std::string_view group_id);

// ---- prefixes ---------------------------------------------------------------------------------

/// Every (key, value) whose key begins with `prefix`, in ascending key order.
Result<std::vector<ConfigPair>> list_config_prefix(SqliteStore& store, std::string_view prefix);
/// Fails with "prefijo de config sin cota" for a prefix without an upper bound.
Result<void> delete_config_prefix(SqliteStore& store, std::string_view prefix);
/// Copies every key under `old_prefix` to `new_prefix` (a key already there keeps its value)
/// and removes the old keys, in one transaction.
Result<void> rename_config_prefix(SqliteStore& store, std::string_view old_prefix, std::string_view new_prefix);
/// Replaces every setting under `prefix` by `pairs`, all or nothing.
Result<void> replace_config_prefix(SqliteStore& store, std::string_view prefix, const std::vector<ConfigPair>& pairs);

/// The content id a vault file with `cid` was re-keyed to ("vault-resealed:" old ":" new).
Result<std::optional<std::string>> find_resealed_cid(SqliteStore& store, std::string_view cid);
/// Ids of the discarded album proposals. Rows that cannot be read are skipped.
Result<std::set<std::string>> list_discarded_album_proposals(SqliteStore& store);

/// "+" and the decimal, or the plain decimal when `plain` is set or the value is negative.
std::string format_config_counter(std::int64_t value, bool plain);

// ---- read-modify-write ------------------------------------------------------------------------

/// From the current value (absent when no row) to the value to write, or absent to leave it.
using ConfigRule = std::function<std::optional<std::string>(const std::optional<std::string>&)>;
/// Reads, applies `rule` and writes inside one IMMEDIATE transaction; the value written.
Result<std::optional<std::string>> update_config_value(SqliteStore& store, std::string_view key,
                                                       const ConfigRule& rule);

/// How far a group's history has been filled: a number and whether the fill is closed.
struct FillMark {
  std::int64_t number = 0;
  bool closed = false;
  bool operator==(const FillMark&) const = default;
};

std::string fill_mark_key(std::string_view group_id);
/// Absent for an absent key; unreadable text reads as closed at the largest value.
std::optional<FillMark> parse_fill_mark(const std::optional<std::string>& text);
std::string format_fill_mark(const FillMark& mark);

/// Writes (n, closed when `closed` or the stored mark was closed); returns the mark written.
Result<FillMark> set_fill_mark(SqliteStore& store, std::string_view group_id, std::int64_t n, bool closed);
/// Lowers a stored mark to n when n is smaller; returns the mark stored before.
Result<std::optional<FillMark>> lower_fill_mark(SqliteStore& store, std::string_view group_id, std::int64_t n,
                                                bool closed);
/// Closes an open stored mark; returns the mark stored before.
Result<std::optional<FillMark>> close_fill_mark(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
