/*
 * Works out which accounts own each conversation, file, album, link, setting and media object of a
 * mixed database, as one bit mask per id. list_other_accounts names the accounts, and their
 * positions in that list become the bits. Classifier::run then fills one SplitClassification step
 * by step. Evidence comes from the account state, from who sent messages and from what refers to
 * what; later steps read masks that earlier ones left, so their order is part of the logic. The
 * database is opened for queries only.
 */
#include "core/account_split/classify.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/account_split/left_group_record.hpp"
#include "core/account_split/read_only_access.hpp"
#include "core/account_split/settings_key_owner.hpp"
#include "core/account_split/split_db_utils.hpp"
#include "core/account_split/typed_rows.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// Each pass lifts owners by at least one level, so a chain of up to 32 levels is covered whatever
// the row order.
constexpr std::size_t kMaxAlbumNestingPasses = 32;

// Returns the failure of a step that gives Result<...>; the arguments may hold template commas.
#define SPLIT_TRY(...)                                                              \
  do {                                                                              \
    if (auto tried = (__VA_ARGS__); !tried) return tl::unexpected(tried.error());  \
  } while (false)

/// What the messages table tells: the senders of each group and of each media object, the
/// groups that refer to each content id, and each group's media bytes.
struct MessageFacts {
  // groups, group_senders and group_bytes run in parallel: entry i of each describes the same
  // group, and group_index gives i for a group's id.
  std::vector<std::string> groups;  // by first sight
  std::unordered_map<std::string, std::size_t> group_index;
  std::vector<AccountMask> group_senders;
  std::vector<std::uint64_t> group_bytes;
  // Positions in `groups`, each listed once per content id. Both media and thumbnails are entered
  // here.
  std::unordered_map<std::string, std::vector<std::size_t>> cid_groups;
  // Accounts that sent a media object. Thumbnails are not entered, so read_vault finds senders by
  // the media id alone.
  OwnerMap cid_senders;
};

// Serves a single run, because run moves the result out of split_. The connection and the input
// are held by reference and must outlive the object.
class Classifier {
 public:
  Classifier(Connection& connection, const SplitInput& input) : db_(connection), input_(input) {}

  Result<SplitClassification> run(const OtherAccounts& found) {
    SPLIT_TRY(refuse_unknown_tables());
    // The database's own account takes position 0, and the code below writes its mask as plain 1.
    // Putting another account first would give those rows to the wrong one.
    split_.accounts.push_back(found.own);
    split_.accounts.insert(split_.accounts.end(), found.others.begin(), found.others.end());
    // Checked before any mask is made, since each account needs a bit of its own in AccountMask.
    if (split_.accounts.size() > kMaxSplitAccounts) {
      return fail("la base mezcla " + std::to_string(split_.accounts.size()) + " cuentas (como mucho " +
                  std::to_string(kMaxSplitAccounts) + ")");
    }
    // add_bytes indexes this vector by account position, so it needs one entry per account before
    // any bytes are counted.
    split_.account_bytes.assign(split_.accounts.size(), 0);
    // Has to precede the steps that call state_key_mask, which gets its knowledge of the account
    // state through split_.
    SPLIT_TRY(read_account_state());
    if (input_.in_use_account_id) split_.in_use_account = position_of(*input_.in_use_account_id);
    SPLIT_TRY(read_restore_account());
    SPLIT_TRY(read_messages());
    SPLIT_TRY(read_conversations());
    SPLIT_TRY(read_vault());
    // Sizes are added up once conversation and vault masks are final, and before
    // choose_default_account compares them. Chat requests and media follow because they draw on
    // the masks of conversations, links, files and albums.
    count_account_bytes();
    SPLIT_TRY(read_simple_maps());
    SPLIT_TRY(choose_default_account());
    SPLIT_TRY(read_chat_requests());
    SPLIT_TRY(read_media());
    SPLIT_TRY(for_each_row_as<std::string>(db_, "SELECT key FROM config", [&](const std::string& key) -> Result<void> {
      split_.config[key] = config_key_mask(split_, key);
      return {};
    }));
    return std::move(split_);
  }

 private:
  // Turns an account id into its position, and so into its bit. An id that is not among the
  // accounts gives nothing, which callers read as "no evidence" or replace by a default.
  std::optional<std::size_t> position_of(const std::string& id) const {
    const auto at = std::find(split_.accounts.begin(), split_.accounts.end(), id);
    if (at == split_.accounts.end()) return std::nullopt;
    return static_cast<std::size_t>(at - split_.accounts.begin());
  }

  // A table without a known kind has no rule for sharing out its rows, so the run stops before
  // reading any. All such names are collected first, to report them in one message.
  Result<void> refuse_unknown_tables() {
    auto tables = list_tables(db_, "main");
    if (!tables) return tl::unexpected(tables.error());
    std::string unknown;
    for (const auto& name : *tables) {
      if (table_kind(name)) continue;
      unknown += (unknown.empty() ? "" : ", ") + name;
    }
    if (!unknown.empty()) return fail("la base tiene tablas que la separación no conoce: " + unknown);
    return {};
  }

  // Loads two kinds of evidence: keys recorded for another account, and the live keys of the
  // database's own account. Deleted entries are left out by the query, and the input's filter can
  // turn down further ones.
  Result<void> read_account_state() {
    SPLIT_TRY(for_each_row_as<std::string, std::string>(
        db_, "SELECT key, account FROM acct_foreign", [&](std::string key, std::string account) -> Result<void> {
          split_.foreign_keys[std::move(key)] = std::move(account);
          return {};
        }));
    return for_each_row_as<std::string, Bytes>(db_, "SELECT key, value FROM acct_state WHERE deleted = 0",
                                               [&](std::string key, const Bytes& value) -> Result<void> {
                                                 if (input_.state_filter(key, value)) {
                                                   split_.live_state_keys.insert(std::move(key));
                                                 }
                                                 return {};
                                               });
  }

  // A missing setting and an id that is not among the accounts both give position 0, the
  // database's own account.
  Result<void> read_restore_account() {
    auto value = query_optional(db_, "SELECT value FROM config WHERE key = 'restore:account'",
                                [](const Statement& row) { return row.column_text(0); });
    if (!value) return tl::unexpected(value.error());
    split_.restore_account = *value ? position_of(**value).value_or(0) : 0;
    return {};
  }

  // The sender is stored as raw bytes and the accounts as hex text, hence the conversion. A sender
  // who is none of the accounts gives 0, which adds no owner.
  AccountMask sender_bit(const Bytes& sender) const {
    const auto at = position_of(hex_encode(sender));
    return at ? account_bit(*at) : 0;
  }

  std::size_t group_index(const std::string& group) {
    // The current size is the index a new group would get; emplace ignores it when the group is
    // already known. For "a", "b", "a" the results are 0, 1, 0.
    auto [at, added] = messages_.group_index.emplace(group, messages_.groups.size());
    if (added) {
      // The three vectors must grow together, or an index would point at another group's data.
      messages_.groups.push_back(group);
      messages_.group_senders.push_back(0);
      messages_.group_bytes.push_back(0);
    }
    return at->second;
  }

  // An empty content id means the message has no such object. A group that mentions the same
  // object many times is still listed once.
  void refer(const std::string& cid, std::size_t group) {
    if (cid.empty()) return;
    auto& groups = messages_.cid_groups[cid];
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  }

  // One pass over the messages fills all of MessageFacts. Being the sender makes an account an
  // owner of both the group and the media it sent.
  Result<void> read_messages() {
    return for_each_row_as<std::string, Bytes, std::string, std::int64_t, std::string>(
        db_, "SELECT group_id, sender_peer_id, media_cid, media_size, thumb_cid FROM messages",
        [&](const std::string& group, const Bytes& sender, const std::string& media, std::int64_t size,
            const std::string& thumb) -> Result<void> {
          const std::size_t index = group_index(group);
          refer(media, index);
          refer(thumb, index);
          if (const AccountMask bit = sender_bit(sender); bit != 0) {
            messages_.group_senders[index] |= bit;
            if (!media.empty()) messages_.cid_senders[media] |= bit;
          }
          // A size counts only with a media id and when positive. Two messages of 100 and 50 bytes
          // in one group give 150, and the sum stops at its maximum instead of wrapping round to a
          // small number.
          if (size > 0 && !media.empty()) {
            messages_.group_bytes[index] = saturating_add(messages_.group_bytes[index], static_cast<std::uint64_t>(size));
          }
          return {};
        });
  }

  Result<std::vector<std::string>> texts(std::string_view sql) {
    auto statement = db_.prepare_uncached(sql);
    if (!statement) return tl::unexpected(statement.error());
    return statement->query_rows([](const Statement& row) { return row.column_text(0); });
  }

  // Gathers owners from three sources: the state key of each stored chat or group, the senders
  // found in the messages, and the live state. The masks are joined with OR, so no source takes
  // away what another gave.
  Result<void> read_conversations() {
    auto chats = texts("SELECT chat_id FROM direct_chats");
    if (!chats) return tl::unexpected(chats.error());
    auto groups = texts("SELECT group_id FROM group_keys");
    if (!groups) return tl::unexpected(groups.error());
    chats_.insert(chats->begin(), chats->end());
    groups_.insert(groups->begin(), groups->end());
    // Indexing creates the entry even when the mask is 0, so a conversation without a known owner
    // is still in the map.
    for (const auto& chat : *chats) split_.conversations[chat] |= state_key_mask(split_, "chat/" + chat);
    for (const auto& group : *groups) {
      // An id that is also a direct chat has been judged by its "chat/" key and is not looked up
      // again under "grp/".
      if (!chats_.contains(group)) split_.conversations[group] |= state_key_mask(split_, "grp/" + group);
    }
    // Also brings in groups that occur in messages but have no row in group_keys or direct_chats.
    for (std::size_t i = 0; i < messages_.groups.size(); ++i) {
      split_.conversations[messages_.groups[i]] |= messages_.group_senders[i];
    }
    // A live key belongs to the database's own account, mask 1, even when no table holds the
    // conversation. The cuts at 4 and 5 remove the prefix: "grp/g1" becomes "g1".
    for (const auto& key : split_.live_state_keys) {
      if (key.starts_with("grp/")) split_.conversations[key.substr(4)] |= 1;
      if (key.starts_with("chat/")) split_.conversations[key.substr(5)] |= 1;
    }
    return {};
  }

  Result<void> read_vault() {
    SPLIT_TRY(for_each_row_as<std::string, std::int64_t, std::int64_t>(
        db_, "SELECT cid, size, is_own_media FROM shared_files",
        [&](const std::string& cid, std::int64_t size, std::int64_t own) -> Result<void> {
          AccountMask mask = state_key_mask(split_, "vault/file/" + cid);
          // For media marked as own, whoever sent it in a message is an owner too. For other files
          // the sender says nothing about who keeps them, so the state key decides.
          if (own != 0) {
            const auto senders = messages_.cid_senders.find(cid);
            if (senders != messages_.cid_senders.end()) mask |= senders->second;
          }
          split_.vault_files[cid] = mask;
          // The size is kept aside because the owners are not final yet: album memberships below
          // can still add some. A negative size counts as 0.
          file_sizes_.emplace_back(cid, size < 0 ? 0 : static_cast<std::uint64_t>(size));
          return {};
        }));
    std::vector<std::pair<std::string, std::string>> nesting;
    SPLIT_TRY(for_each_row_as<std::string, std::string, std::string, std::string>(
        db_, "SELECT id, parent_id, live_pubkey, live_d FROM shared_albums",
        [&](const std::string& id, const std::string& parent, const std::string& pubkey,
            const std::string& d) -> Result<void> {
          split_.vault_albums[id] = state_key_mask(split_, "vault/album/" + id);
          if (!pubkey.empty()) split_.live_album_keys[{pubkey, d}] = id;
          // Only noted here; nest_albums applies the nesting after the memberships have added
          // their owners.
          if (!parent.empty()) nesting.emplace_back(id, parent);
          return {};
        }));
    SPLIT_TRY(for_each_row_as<std::string, std::string>(
        db_, "SELECT cid, album_id FROM shared_file_albums",
        [&](const std::string& cid, const std::string& album) -> Result<void> {
          const AccountMask mask = state_key_mask(split_, "vault/member/" + cid + "/" + album);
          // Whoever owns the membership also gets its file and its album, so that the link has
          // both ends in that account's copy. With file 1, album 0 and link 2, the file becomes 3
          // and the album 2.
          split_.vault_files[cid] |= mask;
          split_.vault_albums[album] |= mask;
          split_.album_members[{cid, album}] = mask;
          return {};
        }));
    nest_albums(nesting);
    return {};
  }

  // A parent album belongs to every owner of an album below it; a bounded number of passes
  // keeps a cycle of parents from running forever.
  void nest_albums(const std::vector<std::pair<std::string, std::string>>& nesting) {
    // Take a inside b inside c, where a has mask 2 and the list is (b, c), (a, b). The first pass
    // gives b the 2, the second gives it to c, and the third changes nothing and ends the loop.
    for (std::size_t pass = 0; pass < kMaxAlbumNestingPasses; ++pass) {
      bool changed = false;
      for (const auto& [album, parent] : nesting) {
        const auto child = split_.vault_albums.find(album);
        const AccountMask owners = child == split_.vault_albums.end() ? 0 : child->second;
        // A parent named by an album but lacking a row of its own gets an entry here. The child's
        // mask was copied before this possible insertion.
        AccountMask& above = split_.vault_albums[parent];
        if ((above | owners) != above) {
          above |= owners;
          changed = true;
        }
      }
      if (!changed) return;
    }
  }

  // Bytes shared by several accounts count in full for each: 100 bytes under a mask with two
  // accounts add 100 to both. A mask of 0 adds to none.
  void add_bytes(AccountMask stored, std::uint64_t bytes) {
    for (std::size_t j = 0; j < split_.accounts.size(); ++j) {
      if ((stored & account_bit(j)) != 0) split_.account_bytes[j] = saturating_add(split_.account_bytes[j], bytes);
    }
  }

  // Works on the masks as stored, without effective_mask, so things without a known owner weigh
  // for nobody. A media object counts once per message, and again as a vault file if it is stored
  // there.
  void count_account_bytes() {
    for (std::size_t i = 0; i < messages_.groups.size(); ++i) {
      add_bytes(split_.conversations[messages_.groups[i]], messages_.group_bytes[i]);
    }
    for (const auto& [cid, size] : file_sizes_) add_bytes(split_.vault_files[cid], size);
  }

  // Invitations, blocked peers and links have one source of ownership, their state key. Binary ids
  // are turned into hex to form that key, while the map itself keeps the raw bytes.
  Result<void> read_simple_maps() {
    auto invitations = texts("SELECT group_id FROM saved_invitations");
    if (!invitations) return tl::unexpected(invitations.error());
    for (const auto& group : *invitations) split_.invitations[group] = state_key_mask(split_, "inv/" + group);
    SPLIT_TRY(for_each_row_as<Bytes>(db_, "SELECT peer FROM chat_blocked", [&](const Bytes& peer) -> Result<void> {
      split_.blocked_peers[peer] = state_key_mask(split_, "block/" + hex_encode(peer));
      return {};
    }));
    return for_each_row_as<Bytes>(db_, "SELECT token FROM chat_links", [&](const Bytes& token) -> Result<void> {
      split_.chat_links[token] = state_key_mask(split_, "lnk/" + hex_encode(token));
      return {};
    });
  }

  // Picks the account whose copy will hold what no account is known to own. Accounts that already
  // have a folder are out of the running, and if that leaves none the classification fails.
  Result<void> choose_default_account() {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < split_.accounts.size(); ++i) {
      const auto& folders = input_.accounts_with_folder;
      if (std::find(folders.begin(), folders.end(), split_.accounts[i]) == folders.end()) candidates.push_back(i);
    }
    if (candidates.empty()) return fail("todas las cuentas de la base tienen ya su carpeta en el dispositivo");
    const bool in_use_candidate =
        split_.in_use_account &&
        std::find(candidates.begin(), candidates.end(), *split_.in_use_account) != candidates.end();
    // The account in use is preferred if it is a candidate; otherwise the first candidate is,
    // which is the one at the lowest position.
    const std::size_t preferred = in_use_candidate ? *split_.in_use_account : candidates.front();
    // More bytes win, then the preferred account, then the lower position, as the stable sort
    // keeps the original order. With 500, 900 and 900 bytes and position 2 in use, position 2
    // wins; with position 0 in use, position 1 does.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      if (split_.account_bytes[a] != split_.account_bytes[b]) return split_.account_bytes[a] > split_.account_bytes[b];
      return a == preferred && b != preferred;
    });
    split_.default_account = candidates.front();
    return {};
  }

  Result<void> read_chat_requests() {
    return for_each_row_as<std::string, Bytes, std::string>(
        db_, "SELECT chat_id, via_token, via_group_id FROM chat_requests",
        [&](const std::string& chat, const Bytes& token, const std::string& group) -> Result<void> {
          split_.chat_requests[chat] = request_mask(chat, token, group);
          return {};
        });
  }

  // The first source that applies decides: the direct chat the request led to, then the link it
  // came through, then the group. A token whose link is no longer stored falls through to the
  // group, and with nothing to go by the request goes to the database's own account.
  AccountMask request_mask(const std::string& chat, const Bytes& token, const std::string& group) const {
    if (chats_.contains(chat)) return conversation_mask(split_, chat);
    if (!token.empty()) {
      if (auto link = split_.chat_links.find(token); link != split_.chat_links.end()) {
        return effective_mask(split_, link->second);
      }
    }
    if (group.empty()) return 1;
    if (groups_.contains(group)) return conversation_mask(split_, group);
    return 1;
  }

  // A media object belongs to whoever owns something that shows it: a conversation, a vault file,
  // an album or a group's picture. Each source adds its owners with OR, so shared media reaches
  // all of them.
  Result<void> read_media() {
    for (const auto& [cid, groups] : messages_.cid_groups) {
      AccountMask mask = 0;
      for (const std::size_t group : groups) mask |= conversation_mask(split_, messages_.groups[group]);
      split_.media[cid] |= mask;
    }
    using Text = std::string;
    SPLIT_TRY(for_each_row_as<Text, Text>(db_, "SELECT cid, thumb_cid FROM shared_files",
                                          [&](const Text& cid, const Text& thumb) -> Result<void> {
                                            const AccountMask mask = file_mask(split_, cid);
                                            split_.media[cid] |= mask;
                                            split_.media[thumb] |= mask;
                                            return {};
                                          }));
    SPLIT_TRY(for_each_row_as<Text, Text>(db_, "SELECT id, live_cid FROM shared_albums WHERE live_cid != ''",
                                          [&](const Text& id, const Text& live) -> Result<void> {
                                            split_.media[live] |= effective_mask_in(split_, split_.vault_albums, id);
                                            return {};
                                          }));
    SPLIT_TRY(for_each_row_as<Text, Text>(db_, "SELECT id, avatar_cid FROM groups WHERE avatar_cid != ''",
                                          [&](const Text& id, const Text& avatar) -> Result<void> {
                                            split_.media[avatar] |= conversation_mask(split_, id);
                                            return {};
                                          }));
    // Must come last, because stream pieces inherit the mask of their media object, which the
    // steps above have to complete first.
    return read_hls_pieces();
  }

  Result<void> read_hls_pieces() {
    struct Hls {
      std::string media, init, segments;
    };
    std::vector<Hls> rows;
    SPLIT_TRY(for_each_row_as<std::string, std::string, std::string>(
        db_, "SELECT media_cid, hls_init_cid, hls_segment_cids FROM media_hls",
        [&](std::string media, std::string init, std::string segments) -> Result<void> {
          rows.push_back({std::move(media), std::move(init), std::move(segments)});
          return {};
        }));
    for (const auto& row : rows) {
      const auto owner = split_.media.find(row.media);
      // Media that nothing refers to has no entry, so its pieces get none from this row either.
      if (owner == split_.media.end()) continue;
      // The mask is copied out first, since the indexing below may add entries to the same map.
      const AccountMask mask = owner->second;
      split_.media[row.init] |= mask;
      for (const auto& piece : split_segment_list(row.segments)) split_.media[piece] |= mask;
    }
    return {};
  }

  // Cuts at commas and trims blanks: " a, b,,c " gives a, b and c. Empty pieces are dropped, so an
  // empty list gives no pieces.
  static std::vector<std::string> split_segment_list(std::string_view list) {
    std::vector<std::string> pieces;
    while (true) {
      const auto comma = list.find(',');
      std::string_view piece = list.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\n' ||
                                piece.front() == '\r')) {
        piece.remove_prefix(1);
      }
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' ||
                                piece.back() == '\r')) {
        piece.remove_suffix(1);
      }
      if (!piece.empty()) pieces.emplace_back(piece);
      if (comma == std::string_view::npos) return pieces;
      list.remove_prefix(comma + 1);
    }
  }

  Connection& db_;
  const SplitInput& input_;
  SplitClassification split_;
  MessageFacts messages_;
  // chats_ and groups_ hold the ids that have a row in direct_chats and group_keys. request_mask
  // asks them rather than split_.conversations, which also holds ids known from messages or state
  // alone.
  std::unordered_set<std::string> chats_;
  std::unordered_set<std::string> groups_;
  std::vector<std::pair<std::string, std::uint64_t>> file_sizes_;
};

// Empty text is blank too, as all_of is true for an empty range.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

}  // namespace

// An empty result means the database is not mixed: no file, a needed table missing, no own account
// recorded, or no other account in acct_foreign. Errors are kept for reads that fail.
Result<std::optional<OtherAccounts>> list_other_accounts(const std::filesystem::path& database) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(database, error)) return std::optional<OtherAccounts>{};
  auto connection = open_query_only(database);
  if (!connection) return tl::unexpected(connection.error());
  for (const char* table : {"acct_foreign", "config"}) {
    auto exists = table_exists(**connection, table);
    if (!exists) return tl::unexpected(exists.error());
    if (!*exists) return std::optional<OtherAccounts>{};
  }
  auto own = query_optional(**connection, "SELECT value FROM config WHERE key = 'acct:account'",
                            [](const Statement& row) { return row.column_text(0); });
  if (!own) return tl::unexpected(own.error());
  if (!*own || blank(**own)) return std::optional<OtherAccounts>{};
  // The sort fixes the position of each other account, so the same data gives the same bits on
  // each run. The own account is excluded because it already takes position 0.
  auto others = query_list(
      **connection, "SELECT DISTINCT account FROM acct_foreign WHERE account != '' AND account != ?1 ORDER BY account",
      [](const Statement& row) { return row.column_text(0); }, **own);
  if (!others) return tl::unexpected(others.error());
  if (others->empty()) return std::optional<OtherAccounts>{};
  return std::optional<OtherAccounts>{OtherAccounts{std::move(**own), std::move(*others)}};
}

// The one kind of entry that does not count is a "grp/" key whose value records that the group was
// left; such a group should not be claimed as owned.
bool live_state_counts(std::string_view key, ByteView value) {
  return !key.starts_with("grp/") || !is_left_group_record(value);
}

// Here an unmixed database is a failure, whereas list_other_accounts reports it as an empty
// result. A caller that merely wants to know whether a split is needed can ask that function
// first.
Result<SplitClassification> classify_mixed_db(const std::filesystem::path& database, const SplitInput& input) {
  auto found = list_other_accounts(database);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return fail("la base no está mezclada");
  auto connection = open_query_only(database);
  if (!connection) return tl::unexpected(connection.error());
  return Classifier(**connection, input).run(**found);
}

}  // namespace corvetail::core
