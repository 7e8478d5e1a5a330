#include "app/vault/live/album_proposal.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/media_send/provider_announcements.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/runtime/block_on.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/cards/album_card_content.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "core/media/album_manifest.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

core::ChatMessage proposal_message(const std::string& group_id, const Bytes& own, const std::string& name,
                                   const std::string& pubkey, const std::string& d,
                                   const std::vector<LiveAlbumProposalFile>& files) {
  nlohmann::json entries = nlohmann::json::array();
  std::int64_t total = 0;
  for (const auto& file : files) {
    entries.push_back({{"cid", file.cid}, {"filename", file.filename}, {"mime", file.mime_type}, {"size", file.size}});
    total += file.size;
  }
  core::ChatMessage message;
  message.id = core::uuid_v7();
  message.group_id = group_id;
  message.sender_peer_id = own;
  message.sender_name = name;
  message.timestamp = core::store_now_seconds();
  message.text = core::manifest_text({{"files", std::move(entries)}, {"manifest", {{"d", d}, {"pubkey", pubkey}}}});
  message.media_type = std::string(kAlbumProposalType);
  message.media_size = total;
  message.media_width = static_cast<std::uint32_t>(files.size());
  return message;
}

}  // namespace

tl::expected<MessageInfo, std::string> publish_album_proposal(const AppState& state, const std::string& group_id,
                                                             const std::string& pubkey, const std::string& d,
                                                             const std::vector<LiveAlbumProposalFile>& files) {
  if (files.empty()) return tl::unexpected(std::string("Selección vacía"));
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  core::SqliteStore& store = *account->store;
  const Bytes own = account->identity->peer_id.to_bytes();
  const auto message = proposal_message(group_id, own, state.account->display_name(), pubkey, d, files);
  auto outgoing = core::seal_for_group(store, account->identity->keypair, message, own_seal_hooks(state, own));
  if (!outgoing) return tl::unexpected(core::seal_refusal_text(outgoing.error()));
  publish_live_send(state, group_id, message.id, std::move(outgoing->envelope));
  if (core::may_announce_group_media(store, group_id)) {
    std::vector<std::string> cids;
    for (const auto& file : files) cids.push_back(file.cid);
    (void)block_on(announce_providers(state.swarm_tx, core::announceable_media_cids(store, std::move(cids))),
                   kAnnounceWaitLimit);
  }
  spdlog::info("[LIVE-ALBUM] propuesta de {} archivos al álbum d={} en grupo {}", files.size(), utf8_prefix(d, 8),
               utf8_prefix(group_id, 8));
  return own_album_message_info(message, account->identity->peer_id.to_base58());
}

}  // namespace corvetail::app
