#pragma once
// Whom a group's signed likes, reports and withdrawals count from: its members, by this node's
// word. A group's id travels in the clear (the public directory, invitations, logs), so a
// signal's signature proves only who made it, never that its maker belongs: anybody can make a
// key and sign with it. A member is one the caller's book of the group's people holds (the
// account's devices, the members it tied, the creator, the peers that proved the key, a member's
// devices), or one the store's own proof shows (core/store/group_members.hpp): the signer of a
// row this node opened with the group's key, the creator the group's record proves, a peer that
// proved it holds the key. A store that cannot say counts nobody.
//
// One check serves one group for one page or one signal. Each person is asked once; past a few
// the store's proof is read whole, once, so that a page signed by 20,000 made-up keys costs one
// read of the group's members, not one a signer.
//
//   SignalMembers members(store, group_id, book);
//   if (members.counts(like.voter_peer_id)) …
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The caller's book of the group's people: whether it holds the person (peer id bytes) as a
/// member, answered from memory. Empty: it holds nobody.
using MemberBook = std::function<bool(std::string_view group_id, ByteView person)>;

class SignalMembers {
 public:
  /// Persons asked one by one before the store's proof is read whole.
  static constexpr std::size_t kSingleReads = 8;

  SignalMembers(SqliteStore& store, std::string group_id, MemberBook book);

  bool counts(ByteView person);

 private:
  bool proven_in_store(ByteView person);

  SqliteStore& store_;
  std::string group_id_;
  MemberBook book_;
  std::map<Bytes, bool> asked_;
  std::optional<std::set<Bytes>> holders_;
};

}  // namespace corvetail::core
