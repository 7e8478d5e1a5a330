// The public directory's commands: listing, searching, paging and ranking read only the store;
// the statistics ask the network task for its connected peers; a lookup finds one group by id.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_directory.hpp"
#include "app/commands/groups/group_summary.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/groups/group_creator.hpp"
#include "core/node/kad_records.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_stats.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

constexpr std::chrono::seconds kCardLookupLimit{5};

using CardLookup = Result<std::optional<core::Group>>;

/// The group as its card in the distributed hash table describes it, waited for at most
/// `kCardLookupLimit` from the moment the query is handed over; nothing when no card opens in
/// time. Fails only when the network task cannot take the query.
p2p::Task<CardLookup> card_in_hash_table(AppState state, std::string group_id) {
  auto lookup = co_await state.kad_query(core::group_record_key(group_id));
  if (!lookup) co_return tl::unexpected(lookup.error());
  auto answered = co_await p2p::within(p2p::BoxFuture<std::optional<std::optional<core::Group>>>(
                                           std::make_unique<GroupLookup>(std::move(*lookup))),
                                       state.timers->sleep(kCardLookupLimit));
  if (answered && *answered) co_return std::move(**answered);
  co_return std::optional<core::Group>{};
}

/// Reads the directory on the blocking pool and answers what `answer` makes of it.
CommandFuture with_directory(const CommandEnv& env, std::function<CommandAnswer(DirectorySources)> answer) {
  return run_blocking([env, answer = std::move(answer)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto sources = read_directory_sources(**store);
    if (!sources) return command_failure(sources.error());
    return answer(std::move(*sources));
  });
}

/// A known group as the lookup answers it: the record's own fields and the stored totals.
GroupSummary looked_up_summary(const CommandEnv& env, core::SqliteStore& store, const core::Group& group,
                               const Bytes& own_peer) {
  const bool own_group = !own_peer.empty() && core::proven_creator(group, own_peer) == own_peer;
  GroupSummary summary = fresh_group_summary(group, own_group);
  auto stats = core::get_group_stats(store, group.id);
  if (stats) {
    summary.message_count = stats->message_count;
    summary.total_size = stats->total_size;
  }
  summary.is_current = env.state.groups->current_group() == group.id;
  return summary;
}

/// The directory row first, else the node's own row; a failed read counts as absent.
std::optional<core::Group> known_group(core::SqliteStore& store, const std::string& group_id) {
  if (auto listed = core::get_directory_group(store, group_id); listed && *listed) return std::move(**listed);
  if (auto held = core::get_group(store, group_id); held && *held) return std::move(**held);
  return std::nullopt;
}

}  // namespace

CommandFuture discover_groups(CommandEnv env, CommandArgs) {
  return with_directory(env, [](DirectorySources sources) { return json_answer(collect_directory_groups(sources)); });
}

CommandFuture search_groups(CommandEnv env, CommandArgs args) {
  auto query = args.text("query");
  if (!query) return ready_answer(command_failure(query.error()));
  auto tag = args.text("tag");
  if (!tag) return ready_answer(command_failure(tag.error()));
  return with_directory(env, [query = std::move(*query), tag = std::move(*tag)](DirectorySources sources) {
    auto groups = collect_directory_groups(sources);
    filter_directory(groups, query, tag);
    return json_answer(groups);
  });
}

// `sort` is required but the order is always newest first.
CommandFuture search_groups_remote(CommandEnv env, CommandArgs args) {
  auto query = args.text("query");
  if (!query) return ready_answer(command_failure(query.error()));
  auto tag = args.text("tag");
  if (!tag) return ready_answer(command_failure(tag.error()));
  auto sort = args.text("sort");
  if (!sort) return ready_answer(command_failure(sort.error()));
  auto offset = args.unsigned_integer("offset");
  if (!offset) return ready_answer(command_failure(offset.error()));
  auto limit = args.unsigned_integer("limit");
  if (!limit) return ready_answer(command_failure(limit.error()));
  return with_directory(env, [query = std::move(*query), tag = std::move(*tag), offset = *offset,
                              limit = *limit](DirectorySources sources) {
    auto groups = collect_directory_groups(sources);
    filter_directory(groups, query, tag);
    return json_answer(directory_page(std::move(groups), offset, limit));
  });
}

CommandFuture get_trending_groups(CommandEnv env, CommandArgs args) {
  auto limit = args.unsigned_integer("limit");
  if (!limit) return ready_answer(command_failure(limit.error()));
  return with_directory(
      env, [limit = *limit](DirectorySources sources) { return json_answer(trending_groups(sources, limit)); });
}

CommandFuture get_directory_stats(CommandEnv env, CommandArgs) {
  return then_blocking<std::vector<p2p::PeerId>>(
      env.state.connected_peers(), [env](std::vector<p2p::PeerId> peers) -> CommandAnswer {
        std::int64_t rows = 0;
        if (auto store = command_store(env)) {
          if (auto counted = core::count_directory_groups(**store)) rows = std::max<std::int64_t>(*counted, 0);
        }
        return json_answer(std::vector<std::uint64_t>{static_cast<std::uint64_t>(rows), peers.size()});
      });
}

namespace {

using LocalLookup = tl::expected<std::optional<GroupSummary>, std::string>;

/// The summary of a group the node knows, or nothing; fails with the private-chat texts.
LocalLookup look_up_locally(const CommandEnv& env, const std::string& id) {
  auto store = command_store(env);
  if (!store) return tl::unexpected(store.error());
  if (auto allowed = ensure_not_private_chat(**store, id); !allowed) return tl::unexpected(allowed.error());
  auto own = own_peer_id(env);
  if (!own) return tl::unexpected(own.error());
  auto group = known_group(**store, id);
  if (!group) return std::optional<GroupSummary>{};
  return looked_up_summary(env, **store, *group, own->to_bytes());
}

/// A group found through its card: listed in the directory (a failed write changes nothing)
/// and summarised without local figures.
CommandAnswer found_by_card(const CommandEnv& env, const std::string& id, const core::Group& group) {
  auto store = command_store(env);
  auto own = own_peer_id(env);
  if (!store || !own) return command_failure(store ? own.error() : store.error());
  (void)core::upsert_directory_group(**store, group);
  GroupSummary summary = looked_up_summary(env, **store, group, own->to_bytes());
  summary.message_count = 0;
  summary.total_size = 0;
  summary.is_current = false;
  spdlog::info("[CMD] lookup_group {}: encontrado por su ficha en la tabla de hash", short_id(id));
  return json_answer(summary);
}

}  // namespace

// A group the node does not know is looked up in the distributed hash table; only a node that
// holds the group key can open the card it finds there.
CommandFuture lookup_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto local = on_blocking_pool<LocalLookup>([env, id = *group_id] { return look_up_locally(env, id); },
                                             tl::unexpected<std::string>(kPrivateChatUnknown));
  return then_continue<LocalLookup, CommandAnswer>(std::move(local), [env, id = *group_id](LocalLookup known) -> CommandFuture {
    if (!known) return ready_answer(command_failure(known.error()));
    if (*known) return ready_answer(json_answer(**known));
    return then_blocking<CardLookup>(p2p::boxed(card_in_hash_table(env.state, id)), [env, id](CardLookup found) -> CommandAnswer {
      if (!found) return command_failure("DHT lookup failed: " + found.error().message);
      if (!*found || (*found)->id != id) return null_answer();
      return found_by_card(env, id, **found);
    });
  });
}

}  // namespace corvetail::app
