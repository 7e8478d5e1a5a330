/*
 * Reduces a list of table names to those that neither carry SQLite's prefix nor appear in a fixed
 * array, comparing whole names with case counted.
 */
#include "core/store/unlisted_tables.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvetail::core {
namespace {

// A new table has to be entered here, or its name is reported as unlisted. The size is written
// out: a 57th name without raising it fails to compile, while a size larger than the list would
// add empty names that match an empty input.
constexpr std::array<std::string_view, 56> kSplitTables = {
    "groups",          "messages",          "group_keys",          "direct_chats",
    "key_events",      "group_stats",       "group_sync_state",    "archived_groups",
    "hist_known_absent", "hist_excess",     "hist_excess_pairs",   "reputation",
    "reports",         "likes",             "tombstones",          "nerve_outbox",
    "live_outbox",     "message_contenders", "shared_files",       "shared_albums",
    "shared_file_albums", "saved_invitations", "chat_blocked",     "chat_links",
    "chat_requests",   "media_keys",        "media_index",         "media_hls",
    "config",          "acct_state",        "acct_changes",        "acct_inflight",
    "acct_apply_pending", "pchat_outbox",   "acct_foreign",        "directory",
    "directory_media_stats", "blocked_hashes", "peers",            "thumb_misses",
    "global_reputation", "blocked_events",  "notices",             "compliance_log",
    "nerve_client_backfill", "lethe_fragments", "lethe_confirmations", "lethe_retractions",
    "power_samples",   "inbox_items",       "inbox_delivery",      "inbox_index",
    "inbox_index_seen", "contact_slots",    "album_card_changes",  "sqlite_sequence"};

// SQLite reserves this prefix, so an ordinary CREATE TABLE cannot take such a name; sqlite_stat1,
// for one, passes without an entry.
bool is_sqlite_internal(std::string_view name) { return name.starts_with("sqlite_"); }

bool has_split_rule(std::string_view name) {
  return std::find(kSplitTables.begin(), kSplitTables.end(), name) != kSplitTables.end();
}

}  // namespace

std::vector<std::string> find_unlisted_tables(const std::vector<std::string>& table_names) {
  std::vector<std::string> unlisted;
  for (const auto& name : table_names) {
    // An unlisted name given twice is returned twice.
    if (!is_sqlite_internal(name) && !has_split_rule(name)) unlisted.push_back(name);
  }
  return unlisted;
}

}  // namespace corvetail::core
