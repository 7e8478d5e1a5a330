#pragma once
// What this node's store says of the people of a group, as the network task asks it each time a
// peer wants a page or the node looks for whom to ask: the members its own rows prove (the
// group's tied rows, whose ties follow that proof, and the creator its record names once it
// holds the key) and the others seen in it (untied rows: peers the hash table named as members,
// or heard subscribing to its topic, which anybody who knows the group's id can be). People are
// accounts, or peers whose account is not known.
//
// The network task reads a group at most once per `kKeep`, and keeps at most `kGroups` of them
// (the one read longest ago gives way), so that requests about made-up groups cost one small
// read each and push out nothing else for long.
//
//   auto& people = book.of(group_id, timers->now());
//   if (people.members.contains(account)) …
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct GroupPeople {
  std::set<p2p::PeerId> members;
  std::set<p2p::PeerId> seen;
  bool operator==(const GroupPeople&) const = default;
};

/// Read failures leave out what could not be read.
GroupPeople read_group_people(core::SqliteStore& store, const std::string& group_id);

class GroupPeopleBook {
 public:
  static constexpr p2p::Duration kKeep = std::chrono::seconds(30);
  static constexpr std::size_t kGroups = 64;

  using Read = std::function<GroupPeople(const std::string& group_id)>;
  explicit GroupPeopleBook(Read read) : read_(std::move(read)) {}
  /// Over the store; no store: nobody is known.
  static std::shared_ptr<GroupPeopleBook> over(core::SqliteStorePtr store);

  /// Valid until the next call.
  const GroupPeople& of(const std::string& group_id, p2p::Instant now);

 private:
  struct Entry {
    GroupPeople people;
    p2p::Instant read_at;
  };
  Read read_;
  std::map<std::string, Entry> groups_;
};

}  // namespace corvetail::app::swarm_task
