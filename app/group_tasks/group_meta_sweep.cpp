#include "app/group_tasks/group_meta_sweep.hpp"

#include <spdlog/spdlog.h>

#include "core/groups/group_meta_merge.hpp"
#include "core/node/kad_records.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app {
namespace {

using std::chrono::seconds;

constexpr p2p::Duration kAnswerLimit = seconds(4);

/// The looked-up description merged into the group as stored now, and stored when that corrected
/// its creation time or its name, or named its creator; true for the first two.
bool take_description(core::SqliteStore& store, const core::Group& found, const std::string& group_id) {
  auto stored = core::get_group(store, group_id);
  if (!stored || !*stored) return false;
  core::Group merged = **stored;
  core::merge_group_meta(merged, found);
  const bool corrected = merged.created_at != (*stored)->created_at || merged.name != (*stored)->name;
  if (!corrected && !core::creator_changed(**stored, merged)) return false;
  (void)core::upsert_group(store, merged);
  (void)core::upsert_directory_group(store, merged);
  return corrected;
}

}  // namespace

bool wants_meta_lookup(const core::Group& group, std::int64_t first_message_at) {
  if (group.created_at <= 0 || group.creator_peer_id.empty()) return true;
  return first_message_at >= 1 && first_message_at < group.created_at;
}

p2p::Task<void> group_meta_sweep(AppState state, core::SqliteStorePtr store, EmitEvent emit) {
  co_await state.timers->sleep(seconds(90));
  auto groups = core::load_groups(*store);
  if (!groups) co_return;
  for (const auto& group : *groups) {
    const auto first = core::get_first_message_timestamp(*store, group.id).value_or(0);
    if (!wants_meta_lookup(group, first)) continue;
    auto asking = state.kad_query(core::group_record_key(group.id));
    auto lookup = co_await std::move(asking);
    if (lookup) {
      auto answer = p2p::within(p2p::BoxFuture<std::optional<std::optional<core::Group>>>(
                                    std::make_unique<GroupLookup>(std::move(*lookup))),
                                state.timers->sleep(kAnswerLimit));
      auto answered = co_await std::move(answer);
      const core::Group* found = answered && *answered && **answered ? &***answered : nullptr;
      if (found && take_description(*store, *found, group.id)) {
        spdlog::info("[SWEEP] Ficha de {} corregida: fecha de creación real recuperada", group.id.substr(0, 8));
        emit("groups-changed", "\"meta-sweep\"");
      }
    }
    co_await state.timers->sleep(seconds(2));
  }
}

}  // namespace corvetail::app
