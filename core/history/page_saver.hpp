#pragma once
// Saving one page of history that a peer sent in answer to this node's request.
//
// Rows are checked one by one first, in their order (their signatures may have been checked
// ahead, on several threads) (the group they name, then the admission that opens and
// checks seals); what passes is stored in ONE transaction, so a page is either saved whole or
// not at all: on a store error nothing of it stays and the caller counts its request as failed,
// to ask again. Refused rows are skipped and counted: "forever" when the reason will not pass,
// "transient" when it may. Key events the page carries are applied afterwards; a key gained
// that way re-opens the group's rows that were stored closed. The authors' withdrawals follow
// (page_deletions.hpp), once the rows are open, then signed likes and reports, from an own
// device the group's people, and from anyone the members' signed leaves (page_people.hpp); then
// whoever left and shows itself by the page's rows or proofs later than its leave counts again
// (member_leave_standing.hpp). Last, a page from a program that deleted the group, or took its
// deletion and purged it, may carry the creator's deletion, which is checked and reported, never
// applied here.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/group_key_wrap.hpp"
#include "core/history/page_deletions.hpp"
#include "core/history/page_moderation.hpp"
#include "core/history/page_signature_checks.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/node/sync_codec.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/moderation.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Who answered the page, as what it carries is judged.
struct PageSource {
  /// The responder's relation to this account.
  InsertOrigin relation = InsertOrigin::OtherPeer;
  /// The responder's peer id, in byte form.
  Bytes peer;
  /// The node's book of the groups' people (signal_members.hpp); empty: nobody is known there.
  MemberBook members;
  /// Which peers the node knows stand for which account, whose signs are the account's own
  /// (member_leave_standing.hpp); empty: nobody is tied.
  PeerTies ties{};
};

/// What applying key events needs: the node's peer id bytes and its X25519 pair.
struct PageSaveKeys {
  Bytes local_peer_id;
  X25519Key secret{};
  X25519Key public_key{};
};

struct PageSaveReport {
  std::string group_id;
  std::vector<ChatMessage> rows;  // as decoded, all of them
  std::uint64_t saved = 0;
  std::uint64_t inserted = 0;  // of `saved`, rows not held here before
  std::uint64_t other_group = 0;
  std::uint64_t transient = 0;
  std::uint64_t forever = 0;
  std::set<std::string> refused_ids;
  bool closed_saved = false;
  std::uint64_t reopened = 0;
  std::uint64_t local_count = 0;  // the group's rows after the save
  /// The group's rows here in the second of the page's last row, after the save: what of that
  /// second this node may hold already, whichever way it came (core::second_overstays).
  std::uint64_t last_second_count = 0;
  PageDeletions deletions;
  ModerationImport moderation;
  bool renamed = false;  // a placeholder name gave way to the page's
  /// An own device's page made someone a member here or left here, or brought a proof of the key
  /// (page_people.hpp), or the page brought a later sign of someone who left, who counts again
  /// (member_leave_standing.hpp): the member count is to be taken again.
  bool people_changed = false;
  /// The signed leaves the page brought that were new here, each checked (page_people.hpp): the
  /// people who left count no more.
  std::vector<DeleteGroupSignal> leaves;
  /// The creator's deletion of the group the page brought, checked against the creator the
  /// group's record proves here (page_people.hpp): the caller deletes the group.
  std::optional<DeleteGroupSignal> group_deleted;
};

/// The row the next page starts after: the page's last row, from a responder that pages by row
/// (its answer is keyed); none otherwise.
std::optional<std::string> next_page_row(const PageSaveReport& report, const HistorySyncResponse& response);

/// `asked_group` is the group the request named (empty when the answer matched no request: the
/// first row's group is taken then). The responder is a member of the group when it is one of
/// the account's devices or `source.members` (or the store's own proof) counts it one.
/// A group page's signature checks spread as `spread` lets them before its rows are admitted
/// (page_signature_checks.hpp); a private chat's rows are checked in place.
Result<PageSaveReport> save_history_page(SqliteStore& store, std::string_view asked_group,
                                         const HistorySyncResponse& response, const PageSource& source,
                                         const std::optional<PageSaveKeys>& keys, const PageCheckSpread& spread = {});

/// The group key held for the group; none when absent, unreadable or malformed.
std::optional<GroupKeyBytes> stored_group_key(SqliteStore& store, std::string_view group_id);

/// True when a refusal of this reason will not pass by asking again.
bool refusal_is_forever(std::uint8_t code);

}  // namespace corvetail::core
