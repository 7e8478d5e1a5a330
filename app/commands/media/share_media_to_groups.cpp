#include "app/commands/media/share_media_to_groups.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/run_blocking.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/message_view.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/group_media.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

/// The new message for one target: the source's media fields, nothing of its text or reply.
core::ChatMessage reshared(const core::ChatMessage& source, const std::string& group_id, const Bytes& own,
                           const std::string& name, std::int64_t timestamp, std::string reshare_of) {
  core::ChatMessage message;
  message.id = core::uuid_v7();
  message.group_id = group_id;
  message.sender_peer_id = own;
  message.sender_name = name;
  message.timestamp = timestamp;
  message.media_cid = source.media_cid;
  message.media_type = source.media_type;
  message.media_filename = source.media_filename;
  message.media_size = source.media_size;
  message.media_width = source.media_width;
  message.media_height = source.media_height;
  message.thumb_cid = source.thumb_cid;
  message.thumb_data = source.thumb_data;
  message.hls_manifest = source.hls_manifest;
  message.hls_init_cid = source.hls_init_cid;
  message.hls_segment_cids = source.hls_segment_cids;
  message.reshare_of_msg_id = std::move(reshare_of);
  message.media_enc = source.media_enc;
  message.media_key = source.media_key;
  message.hls_init_key = source.hls_init_key;
  message.hls_segment_keys = source.hls_segment_keys;
  message.thumb_key = source.thumb_key;
  return message;
}

/// A target that refuses the message: its row is gone and the others go on.
void skip_target(const std::string& group_id, const std::string& why) {
  spdlog::warn("[KEY-GUARD] re-compartido a {} bloqueado sin clave: {}", truncate_utf8(group_id, 8), why);
}

CommandAnswer share(const AppState& state, const std::string& cid, const std::vector<std::string>& targets) {
  spdlog::info("[SHARE] share_media_to_groups: cid={} to {} groups", truncate_utf8(cid, 16), targets.size());
  auto open = open_account(state);
  if (!open) return command_failure(open.error());
  auto& store = *open->store;
  auto source = core::find_message_by_media(store, cid);
  if (!source) return command_failure("Error buscando mensaje original: " + source.error().message);
  if (!*source) return command_failure(kMediaNotFound);
  const Bytes own = open->identity->peer_id.to_bytes();
  const std::string name = state.account->display_name();
  const std::int64_t timestamp = core::store_now_seconds();
  const auto hooks = own_seal_hooks(state, own);
  const auto folders = resolve_media_folders(store, open->identity->account_folder);
  std::vector<MessageInfo> published;
  for (const auto& target : targets) {
    // A private chat speaks with its own pseudonym, which this node cannot seal with here.
    if (auto private_chat = core::is_direct_chat(store, target); !private_chat || *private_chat) {
      skip_target(target, "chat privado");
      continue;
    }
    if (auto refused = live_send_refusal(state, target)) {
      skip_target(target, *refused);
      continue;
    }
    auto first = core::get_first_message_with_media(store, target, (*source)->media_cid);
    const auto message =
        reshared(**source, target, own, name, timestamp, first && *first ? **first : std::string());
    auto outgoing = core::seal_for_group(store, open->identity->keypair, message, hooks);
    if (!outgoing && outgoing.error().refusal == core::SealRefusal::StoreFailed) {
      return command_failure(outgoing.error().detail);
    }
    if (!outgoing) {
      skip_target(target, core::seal_refusal_text(outgoing.error()));
      continue;
    }
    if (auto refused = publish_stored_live_send(state, target, message.id, std::move(outgoing->envelope))) {
      (void)core::delete_message(store, target, message.id);
      skip_target(target, *refused);
      continue;
    }
    MessageInfo info = build_message_info(message, own, store, folders);
    info.media_available = info.media_on_disk = info.media_start_ready = true;
    published.push_back(std::move(info));
    spdlog::info("[SHARE] Shared media {} to group {}", truncate_utf8(cid, 16), truncate_utf8(target, 16));
  }
  return json_answer(published);
}

}  // namespace

std::span<const CommandEntry> share_media_commands() {
  static constexpr CommandEntry kTable[] = {
      {"share_media_to_groups", share_media_to_groups},
  };
  return kTable;
}

CommandFuture share_media_to_groups(CommandEnv env, CommandArgs args) {
  auto cid = args.text("mediaCid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  auto targets = args.text_list("targetGroupIds");
  if (!targets) return ready_answer(command_failure(targets.error()));
  return run_blocking([state = env.state, cid = std::move(*cid), targets = std::move(*targets)]() -> CommandAnswer {
    return share(state, cid, targets);
  });
}

}  // namespace corvetail::app
