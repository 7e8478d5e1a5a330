/*
 * Answers whether a person counts as a group member, asking the caller's book first and the store
 * second, and remembers each answer, refusals included, for the object's lifetime.
 */
#include "core/messaging/signal_members.hpp"

#include "core/store/group_key_proofs.hpp"
#include "core/store/group_members.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

SignalMembers::SignalMembers(SqliteStore& store, std::string group_id, MemberBook book)
    : store_(store), group_id_(std::move(group_id)), book_(std::move(book)) {}

bool SignalMembers::counts(ByteView person) {
  const Bytes key(person.begin(), person.end());
  if (auto found = asked_.find(key); found != asked_.end()) return found->second;
  const bool member = (book_ && book_(group_id_, person)) || proven_in_store(person);
  asked_.emplace(key, member);
  return member;
}

bool SignalMembers::proven_in_store(ByteView person) {
  // Each remembered person counts towards the limit of 8, book members too, so the ninth distinct
  // person can trigger the whole read.
  if (!holders_ && asked_.size() >= kSingleReads) {
    auto holders = group_key_holders(store_, group_id_);
    // A failed read leaves an empty set: it is not retried, and from then on only the book can
    // admit somebody new.
    holders_ = holders ? std::move(*holders) : std::set<Bytes>{};
  }
  if (holders_) return holders_->contains(Bytes(person.begin(), person.end()));
  auto by_rows = proves_group_member(store_, group_id_, person);
  if (by_rows && *by_rows) return true;
  auto peer = p2p::PeerId::from_bytes(person);
  if (!peer) return false;
  auto proved = proved_group_key(store_, group_id_, peer->to_base58());
  return proved && *proved;
}

}  // namespace corvetail::core
