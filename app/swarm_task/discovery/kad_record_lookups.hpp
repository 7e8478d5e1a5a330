#pragma once
// The lookups of group cards in the distributed hash table that the network task started for
// `SwarmCommand::KadQuery`, by Kademlia query id. Each is answered once: with the group its
// card describes when the card opens with the group key this node holds, otherwise with
// nothing (no record, a failed or timed-out lookup, a card without a usable key, a value that
// is no card).
//
//   lookups.start(swarm.behaviour().kademlia(), std::move(query));
//   if (lookups.on_event(kad_event, store)) return;   // the event was one of theirs
#include <map>

#include "app/network_queues/swarm_command.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/protocols/kad/behaviour.hpp"

namespace corvetail::app::swarm_task {

class KadRecordLookups {
 public:
  /// Starts the lookup and answers the command at once with where its outcome will arrive.
  void start(p2p::kad::Behaviour& kademlia, command::KadQuery query);

  /// Answers the lookup a record event belongs to; true when it belonged to one. `store`, when
  /// given, holds the group keys cards are opened with.
  bool on_event(const p2p::kad::KadEvent& event, core::SqliteStore* store);

  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::map<p2p::kad::QueryId, p2p::OneshotSender<std::optional<core::Group>>> waiting_;
};

/// The group a found record describes, as far as it can be opened with the stored key.
std::optional<core::Group> group_of_record(const p2p::kad::Record& record, core::SqliteStore* store);

}  // namespace corvetail::app::swarm_task
