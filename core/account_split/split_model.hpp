#pragma once
// What every step of the account split shares: account indexes and owner masks, the record in
// which the classification of a mixed database hands its findings on, and the treatment of
// each table the split knows.
//
// An owner mask holds bit i for the i-th account of `accounts` (at most 8) and bit 63 when the
// owner is unknown. Readers that decide a row's owners use the effective mask: the mask without
// bit 63, plus the bit of `default_account` when no account bit is left or bit 63 was set. An
// id a map does not hold belongs to `default_account` alone.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using AccountMask = std::uint64_t;

inline constexpr std::size_t kMaxSplitAccounts = 8;
inline constexpr AccountMask kUnknownOwner = AccountMask{1} << 63;

inline constexpr AccountMask account_bit(std::size_t index) { return AccountMask{1} << index; }

/// The last 12 characters of an account id or a peer id text (all of it when shorter): the
/// short tag that names folders, backups and log entries.
inline std::string short_tag(std::string_view text) {
  return std::string(text.size() > 12 ? text.substr(text.size() - 12) : text);
}

/// Byte counts of a split saturate instead of wrapping.
inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}
inline constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > ~std::uint64_t{0} / a ? ~std::uint64_t{0} : a * b;
}

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& pair) const {
    return std::hash<std::string>{}(pair.first) * 31 + std::hash<std::string>{}(pair.second);
  }
};
struct BytesHash {
  std::size_t operator()(const Bytes& bytes) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

using OwnerMap = std::unordered_map<std::string, AccountMask>;
using PairOwnerMap = std::unordered_map<std::pair<std::string, std::string>, AccountMask, PairHash>;
using BytesOwnerMap = std::unordered_map<Bytes, AccountMask, BytesHash>;

struct SplitClassification {
  std::optional<std::size_t> in_use_account;
  std::vector<std::string> accounts;  // index 0: the database's own account
  std::vector<std::uint64_t> account_bytes;
  std::unordered_map<std::string, std::string> foreign_keys;
  std::unordered_set<std::string> live_state_keys;
  OwnerMap conversations;
  OwnerMap vault_files;
  OwnerMap vault_albums;
  std::unordered_map<std::pair<std::string, std::string>, std::string, PairHash> live_album_keys;
  PairOwnerMap album_members;
  OwnerMap invitations;
  BytesOwnerMap blocked_peers;
  BytesOwnerMap chat_links;
  OwnerMap chat_requests;
  OwnerMap media;
  OwnerMap config;
  std::size_t default_account = 0;
  std::size_t restore_account = 0;
};

/// The mask as readers see it (see the file's opening).
AccountMask effective_mask(const SplitClassification& split, AccountMask stored);

/// The effective mask of `id` in `map`; the default account's bit when absent.
template <class Map, class Key>
AccountMask effective_mask_in(const SplitClassification& split, const Map& map, const Key& id) {
  auto found = map.find(id);
  return found == map.end() ? account_bit(split.default_account) : effective_mask(split, found->second);
}

AccountMask conversation_mask(const SplitClassification& split, std::string_view id);
AccountMask file_mask(const SplitClassification& split, std::string_view cid);

/// The content ids of `media` whose effective mask has bit `index`, ascending by bytes.
std::vector<std::string> ids_for_account(const SplitClassification& split, std::size_t index);

enum class TableKind {
  ByConversation,
  VaultFiles,
  VaultAlbums,
  VaultAlbumFiles,
  SavedInvitations,
  BlockedPeers,
  ChatLinks,
  ChatRequests,
  ByMedia,
  Config,
  AccountState,
  Shared,
  DeviceOnly,
  ForeignMarks,
  Internal,
};

struct TableTreatment {
  TableKind kind;
  std::string_view column;  // for ByConversation and ByMedia: the owning column
};

/// How the split treats a table: "sqlite_…" names are Internal; other names are looked up by
/// exact, case-sensitive comparison; nothing for a table the split does not know.
std::optional<TableTreatment> table_kind(std::string_view name);

/// `table_kind`, or the error "tabla desconocida " + the name for a table the split does not
/// know: every step refuses such a table rather than guess who owns its rows.
Result<TableTreatment> required_table_kind(std::string_view name);

}  // namespace corvetail::core
