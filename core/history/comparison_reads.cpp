/*
 * Reads from the store what a comparison needs and converts message keys between their store form
 * and the engine's item form. load_own_item_set yields two sorted lists in the shape begin_session
 * takes, and look_up_needs yields the deleted ids and local times by which plan_fetch sifts a need
 * list. Each read is checked before the next one starts, and no state is kept between calls.
 */
#include "core/history/comparison_reads.hpp"

#include <algorithm>
#include <limits>

#include "core/store/excess_ids.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// std::unique drops only adjacent repeats, so the sort has to come first.
std::vector<ReconItem> sorted_items(std::vector<ReconItem> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

std::string text_of(const Bytes& id) { return std::string(id.begin(), id.end()); }

}  // namespace

ReconItem recon_item_of(const StampedId& key) {
  return ReconItem{static_cast<std::uint64_t>(std::max<std::int64_t>(key.stamp, 0)), to_bytes(key.id)};
}

std::optional<StampedId> stamped_id_of(const ReconItem& item) {
  // A greater stamp would turn negative in the cast below.
  if (item.stamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  if (item.id.empty() || item.id.size() > 128) return std::nullopt;
  auto id = text_of(item.id);
  if (!is_utf8(id)) return std::nullopt;
  return StampedId{static_cast<std::int64_t>(item.stamp), std::move(id)};
}

Result<OwnItemSet> load_own_item_set(SqliteStore& store, std::string_view group_id, const p2p::PeerId& sibling,
                                     std::int64_t started_at) {
  auto keys = list_message_keys(store, group_id, MessageKeyFilter::all());
  if (!keys) return tl::unexpected(keys.error());
  auto refused = list_recent_known_absent(store, group_id, started_at);
  if (!refused) return tl::unexpected(refused.error());
  auto excess = list_excess_ids(store, group_id, sibling.to_base58(), started_at);
  if (!excess) return tl::unexpected(excess.error());

  OwnItemSet set;
  set.own.reserve(keys->size() + refused->size());
  for (const auto& key : *keys) set.own.push_back(recon_item_of({key.timestamp, key.id}));
  // A refusal may carry no time (0); a negative one is not a key the sibling could hold.
  for (const auto& note : *refused) {
    // recon_item_of raises a negative time to 0, so without this test a note at -5 would enter the
    // set as another key, at time 0.
    if (note.stamp >= 0) set.own.push_back(recon_item_of(note));
  }
  // A stored message and a refusal may give the same item, and the session's binary searches need
  // this list ascending.
  set.own = sorted_items(std::move(set.own));
  for (const auto& note : *excess) {
    if (note.stamp >= 0) set.excess.push_back(recon_item_of(note));
  }
  set.excess = sorted_items(std::move(set.excess));
  return set;
}

Result<NeedLookups> look_up_needs(SqliteStore& store, std::string_view group_id, const std::vector<ReconItem>& needs) {
  std::vector<std::string> ids;
  ids.reserve(needs.size());
  // The ids are passed on without a check of length or encoding; plan_fetch sets invalid items
  // aside itself.
  for (const auto& item : needs) ids.push_back(text_of(item.id));
  auto deleted = find_deleted_ids(store, group_id, ids);
  if (!deleted) return tl::unexpected(deleted.error());
  auto stamps = get_message_stamps(store, group_id, ids);
  if (!stamps) return tl::unexpected(stamps.error());
  auto oldest = get_first_message_timestamp(store, group_id);
  if (!oldest) return tl::unexpected(oldest.error());

  NeedLookups lookups;
  for (const auto& id : *deleted) lookups.tombstoned.insert(to_bytes(id));
  for (const auto& [id, stamp] : *stamps) lookups.local_times.emplace(to_bytes(id), stamp);
  lookups.oldest_local = *oldest;
  return lookups;
}

}  // namespace corvetail::core
