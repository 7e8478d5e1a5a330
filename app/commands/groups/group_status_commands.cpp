// A group's status for the group screen: its replication on the Nerve nodes (asked live), the
// user's posting limits, its history-sync state, its member count (cached two minutes) and
// whether everyone else in it left.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/replica_tally.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/group_tasks/group_member_count.hpp"
#include "app/records/group_records.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/reputation_rows.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

using ReplicationRead = tl::expected<GroupReplication, std::string>;

/// What the store says: the group's own row (absent: empty texts) and its message count.
ReplicationRead read_replication_base(const CommandEnv& env, const std::string& group_id) {
  // Failures come back as sentences, which get_group_replication turns into a command failure
  // before any peer is asked.
  auto store = command_store(env);
  if (!store) return tl::unexpected(store.error());
  if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return tl::unexpected(allowed.error());
  spdlog::info("[CMD] get_group_replication for {}", short_id(group_id));
  auto row = core::get_group(**store, group_id);
  if (!row) return tl::unexpected(row.error().message);
  GroupReplication replication;
  replication.group_id = group_id;
  // A group without a row is not a failure: name and description keep their defaults, while the id
  // and the message count are still answered.
  if (*row) {
    replication.group_name = (*row)->name;
    replication.description = (*row)->description;
  }
  // A count that cannot be read is shown as 0 and does not fail the whole status.
  replication.message_count = core::count_group_messages(**store, group_id).value_or(0);
  return replication;
}

/// The known Nerve nodes that are connected now, in the set's order.
std::vector<p2p::PeerId> queryable_nerves(const std::vector<p2p::PeerId>& known,
                                          const std::vector<p2p::PeerId>& connected) {
  // Membership is tested against a set built from the connected peers, while the loop walks the
  // known ones, so the result keeps their order. With known A, B, C and connected C, X, A the
  // result is A, C.
  const std::set<p2p::PeerId> connected_set(connected.begin(), connected.end());
  std::vector<p2p::PeerId> queryable;
  for (const auto& peer : known) {
    if (connected_set.contains(peer)) queryable.push_back(peer);
  }
  return queryable;
}

// Sends the replication query to the given peers, then waits for their answers through
// tally_replica_answers and completes the record that read_replication_base began. The record
// travels by move from one continuation to the next, so each stage is its sole owner.
CommandFuture ask_replicas(const CommandEnv& env, GroupReplication replication, std::vector<p2p::PeerId> peers) {
  using Receivers = std::vector<ReplicaReceiver>;
  // The id is copied out first because the call below both reads it and moves the record into the
  // continuation; argument evaluation order is unspecified, so reading it from the record there
  // could find it already moved.
  const std::string group_id = replication.group_id;
  return then_continue<Receivers, CommandAnswer>(
      env.state.repl_query(peers, group_id),
      [env, replication = std::move(replication), peers](Receivers receivers) mutable -> CommandFuture {
        // The peer list is passed without a move, because the other argument of this same call
        // reads its size for the log.
        return p2p::map_future(
            tally_replica_answers(peers, std::move(receivers), env.state.timers),
            [replication = std::move(replication), asked = peers.size()](ReplicaTally tally) mutable {
              // The figures are copied before the list is moved out of the tally; from there on
              // the log and the answer read the record, not the tally.
              replication.replication = tally.replication();
              replication.syncing = tally.syncing;
              replication.nerves_with_group = std::move(tally.nerves_with_group);
              spdlog::info("[CMD] repl result for {}: {}/{} nerves responded, R={}, confirmed_by={}",
                           short_id(replication.group_id), tally.responded, asked, replication.replication,
                           replication.nerves_with_group.size());
              return json_answer(replication);
            });
      });
}

// Narrows the known nodes to those connected now and asks only them. With 3 known nodes, 2 of them
// among 5 connected peers, the answer says 3 known and 2 queryable, and 2 are queried.
CommandFuture replication_with_peers(const CommandEnv& env, GroupReplication replication) {
  return then_continue<std::vector<p2p::PeerId>, CommandAnswer>(
      env.state.connected_peers(),
      [env, replication = std::move(replication)](std::vector<p2p::PeerId> connected) mutable -> CommandFuture {
        // The known nodes are taken as one snapshot, so the flag, the total and the queryable list
        // below all speak of the same set.
        const auto known = env.state.nerve_peer_ids->snapshot();
        auto queryable = queryable_nerves(known, connected);
        // This speaks of known nodes, not connected ones: with nodes known but none reachable it
        // is true while queryable_nerves is 0, which lets a reader tell the two cases apart.
        replication.has_nerves = !known.empty();
        replication.total_known_nerves = known.size();
        replication.queryable_nerves = queryable.size();
        // With nobody to ask, the record is answered as it stands, its replication fields still at
        // their defaults.
        if (queryable.empty()) return ready_answer(json_answer(replication));
        return ask_replicas(env, std::move(replication), std::move(queryable));
      });
}

}  // namespace

// The stages run in order: the store is read on the blocking pool, then the connected peers are
// fetched, then the reachable nodes are queried. A refusal or a store failure in the first stage
// ends the command before the network is used.
CommandFuture get_group_replication(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto base = on_blocking_pool<ReplicationRead>([env, id = *group_id] { return read_replication_base(env, id); },
                                                tl::unexpected<std::string>(kPrivateChatUnknown));
  return then_continue<ReplicationRead, CommandAnswer>(std::move(base), [env](ReplicationRead read) -> CommandFuture {
    if (!read) return ready_answer(command_failure(read.error()));
    return replication_with_peers(env, std::move(*read));
  });
}

// Answers the posting limits that posting_limits_for derives from the user's own score in this
// group. It needs the store, a group that is not a private chat and the account's peer id, and
// fails with the first of these that is lacking.
CommandFuture get_group_reputation(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    if (auto allowed = ensure_not_private_chat(**store, id); !allowed) return command_failure(allowed.error());
    auto own = own_peer_id(env);
    if (!own) return command_failure(own.error());
    // The same id is used in two spellings: base58 text for the reputation row and the score, and
    // the hex of its raw bytes as a further argument to the score.
    const std::string peer_text = own->to_base58();
    (void)core::ensure_reputation_row(**store, id, peer_text);
    return json_answer(
        posting_limits_for(core::compute_reputation_score(**store, id, peer_text, hex_encode(own->to_bytes()))));
  });
}

// No private-chat check: a private chat has a sync state like any group.
CommandFuture get_group_sync_state(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    // The count stays 0 when the store cannot be opened or the statistics cannot be read; the
    // command still answers with the tracker's state.
    std::uint64_t count = 0;
    if (auto store = command_store(env)) {
      if (auto stats = core::get_group_stats(**store, id)) count = stats->message_count;
    }
    // The tracker is given the count before its state is read, so the order of these two lines
    // matters to what the answer can reflect.
    env.state.group_sync_tracker->note_message_count(id, count);
    return json_answer(env.state.group_sync_tracker->read(id, env.state.timers->now()));
  });
}

// Tries the cheap answers first: 2 for a private chat, then a figure still fresh in the cache.
// Only when neither exists does it ask the network for the group's providers and count the members
// from them.
CommandFuture get_group_members_count(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  using Known = tl::expected<std::optional<std::uint64_t>, std::string>;
  // This result has three states: an error refuses the command, a number is the answer, and an
  // empty optional means that the count has still to be made.
  auto known = on_blocking_pool<Known>(
      [env, id = *group_id]() -> Known {
        auto store = command_store(env);
        if (!store) return tl::unexpected(store.error());
        // Not being able to tell whether this is a private chat is a refusal; treating it as a
        // group could start a network lookup for a private chat.
        auto direct = core::is_direct_chat(**store, id);
        if (!direct) return tl::unexpected<std::string>(kPrivateChatUnknown);
        if (*direct) return std::uint64_t{2};
        return env.state.member_count_cache->fresh(id, env.state.timers->now());
      },
      tl::unexpected<std::string>(kPrivateChatUnknown));
  return then_continue<Known, CommandAnswer>(std::move(known), [env, id = *group_id](Known count) -> CommandFuture {
    if (!count) return ready_answer(command_failure(count.error()));
    if (*count) return ready_answer(json_answer(**count));
    // The count reads the store, so it runs as blocking work after the providers arrive. The store
    // is opened anew there, since the handle of the first stage ended with that stage.
    return then_blocking<std::set<p2p::PeerId>>(
        env.state.kad_op_35(id), [env, id](std::set<p2p::PeerId> providers) -> CommandAnswer {
          auto store = command_store(env);
          if (!store) return command_failure(store.error());
          // Unread, the count is refused: the page keeps the figure it shows.
          auto counted = count_group_members(env, **store, id, std::move(providers));
          if (!counted) return command_failure(kMembersUncounted);
          return json_answer(*counted);
        });
  });
}

// Unlike the replication and reputation commands, this makes no private-chat check. A store that
// cannot be opened is a failure, so it is never mistaken for an answer about who left.
CommandFuture get_group_alone(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    return json_answer(left_alone(member_count_sources(env.state, **store), id));
  });
}

}  // namespace corvetail::app
