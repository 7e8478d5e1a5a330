/*
 * Turns a fetch by id and its reply into one item, passing asked and unavailable entries through
 * the same conversion so that an item has the same form in both.
 */
#include "app/swarm_task/history/by_id_reply.hpp"

#include <limits>

namespace corvetail::app::swarm_task {
namespace {

core::AskedItem asked_item(const Bytes& id, std::uint64_t stamp) {
  // A stamp of 2^63 - 1 still fits; from 2^63 on the cast would give a negative time.
  const bool in_range = stamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return core::AskedItem{std::string(id.begin(), id.end()), in_range ? static_cast<std::int64_t>(stamp) : -1};
}

}  // namespace

ByIdReply by_id_reply_of(std::string group_id, const std::vector<app::ReconItem>& asked,
                         core::recon::FetchReply fetched, p2p::PeerId responder, p2p::Instant arrived_at,
                         p2p::OneshotSender<ByIdOutcome> reply) {
  ByIdReply rows{std::move(group_id), {}, std::move(fetched.messages_data), {}, arrived_at,
                 std::move(responder), fetched.has_more, std::move(reply)};
  rows.requested.reserve(asked.size());
  for (const auto& item : asked) rows.requested.push_back(asked_item(item.id, item.value));
  // Only messages_data was moved out of fetched, so this list is still whole.
  for (const auto& element : fetched.unavailable) rows.not_served.insert(asked_item(element.id, element.stamp));
  return rows;
}

}  // namespace corvetail::app::swarm_task
