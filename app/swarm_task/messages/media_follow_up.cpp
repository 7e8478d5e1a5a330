#include "app/swarm_task/messages/media_follow_up.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/candidates/sibling_devices.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/state/state_media_holders.hpp"
#include "app/swarm_task/messages/media_files.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::int64_t kFreshMessageSeconds = 120;

// A missing thumbnail is asked of the connected peers at once, and of the Nerve nodes when it is
// still missing a few seconds later.
void follow_up_thumbnail(SwarmTaskContext& context, const core::ChatMessage& message) {
  if (message.thumb_cid.empty() || !context.fetch_thumbnail) return;
  const auto root = media_folder(*context.store, context.data_folder);
  auto relative = core::get_media_path(*context.store, message.thumb_cid);  // an error counts as none
  if (core::media_exists({context.data_folder, root, message.thumb_cid, relative ? *relative : std::nullopt})) return;
  context.fetch_thumbnail(message.thumb_cid, message.group_id);
}

// The sender and its other devices are the likeliest holders: they are noted as such and dialled
// when not connected (the dial's condition leaves connected and dialling peers alone).
void reach_sender_devices(SwarmTaskContext& context, const std::string& cid, const p2p::PeerId& sender) {
  auto local = p2p::PeerId::from_bytes(context.own_peer_id);
  if (!local) return;
  auto peers =
      downloads::sibling_devices_except(context.device_registry.get(), {sender}, *local, downloads::unix_seconds_now());
  std::erase(peers, *local);
  if (peers.empty()) return;
  if (context.media_holders) context.media_holders->record(cid, peers);
  if (!context.commands) return;
  for (const auto& peer : peers) (void)context.commands->try_send(SwarmCommand{command::DialPeerId{peer}});
}

}  // namespace

void follow_up_media(SwarmTaskContext& context, const core::ChatMessage& message,
                     const std::optional<p2p::PeerId>& source_peer) {
  for (auto& item : auto_fetch_items(message, source_peer)) context.media_wishes->offer(std::move(item));
  follow_up_thumbnail(context, message);
  if (message.media_cid.empty()) return;
  const auto root = media_folder(*context.store, context.data_folder);
  const auto presence = downloads::media_present_on_disk(
      *context.store, context.data_folder, root,
      {message.media_cid, message.media_type, message.hls_init_cid, message.hls_segment_cids});
  if (presence.on_disk) return;
  spdlog::info("[MEDIA] Deferred download for {} ({} bytes) — will fetch on-demand when viewed",
               truncate_utf8(message.media_cid, 16), message.media_size);
  if (source_peer) reach_sender_devices(context, message.media_cid, *source_peer);
  // Only a fresh message is worth a search: its sender is likely still online and holding it.
  const auto age = context.now_seconds() - message.timestamp;
  if (age > -kFreshMessageSeconds && age < kFreshMessageSeconds) context.search_media_sources(message.media_cid);
}

}  // namespace corvetail::app::swarm_task
