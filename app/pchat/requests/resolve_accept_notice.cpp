/*
 * Tells the requester that their chat was accepted. The stored reply target is read and checked, a
 * signed notice is sealed for it, and send_accept_notice queues the result before it removes the
 * target and starts an outbox pass. Sending itself is left to that pass, so a slow network delays
 * the caller only up to the limit.
 */
#include "app/pchat/requests/resolve_accept_notice.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/requests/resolve_block.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/identity/display_name.hpp"
#include "core/records/pchat_records.hpp"
#include "core/store/pchat_outbox.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kReplyInboxBytes = 24;
constexpr std::size_t kReplyKemBytes = 1216;
constexpr std::uint8_t kAcceptItemKind = 2;
constexpr std::int64_t kInboxOutboxKind = 1;
constexpr auto kAcceptNoticeLimit = std::chrono::seconds(3);

// Refuses an odd number of digits before decoding, so half a byte is never passed on.
std::optional<Bytes> even_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto bytes = hex_decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// A valid value is 48 hex digits, a colon and 2,432 hex digits, 2,481 characters in all. The split
// is at the first colon, and both lengths are tested after decoding.
std::optional<ReplyTarget> load_reply_target(PchatService& service, std::string_view chat_id) {
  const auto stored = service.config_get("pchat:reply:" + std::string(chat_id));
  if (!stored) return std::nullopt;
  const std::size_t colon = stored->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto addr = even_hex(std::string_view(*stored).substr(0, colon));
  auto key = even_hex(std::string_view(*stored).substr(colon + 1));
  if (!addr || !key || addr->size() != kReplyInboxBytes || key->size() != kReplyKemBytes) return std::nullopt;
  return ReplyTarget{std::move(*addr), std::move(*key)};
}

// Touches neither the queue nor the stored target, so the caller decides what becomes of both.
std::optional<std::pair<std::string, Bytes>> build_accept_notice(PchatService& service, std::string_view chat_id,
                                                                  const core::DirectChatRow& chat,
                                                                  const ReplyTarget& target) {
  if (target.inbox_addr.size() != kReplyInboxBytes || chat_id.size() != 32) return std::nullopt;
  auto id = hex_decode(chat_id);
  if (!id) return std::nullopt;
  PchatEnv& env = service.env();
  const p2p::Keypair& identity = env.host_identity_keypair();
  core::ChatAcceptV1 accept;
  accept.chat_id = std::move(*id);
  // A row with key version 0 is announced as version 1, the version a new request starts with.
  accept.key_version = chat.key_version == 0 ? 1 : chat.key_version;
  accept.accepter_peer = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  accept.accepter_pseudo = chat.my_pseudo;
  accept.accepter_name = core::clean_display_name(env.host_display_name());
  accept.created_at = static_cast<std::uint64_t>(std::max<std::int64_t>(env.host_now(), 0));
  // The signature is made once all fields are set, since the encoded record sealed below must be
  // the one that was signed.
  if (auto signed_accept = core::sign_chat_accept(accept, identity); !signed_accept) {
    spdlog::warn("[PCHAT] no se pudo firmar el aviso de aceptación: {}", core::record_error_text(signed_accept.error()));
    return std::nullopt;
  }
  auto sealed = core::seal_inbox_item(kAcceptItemKind, core::inbox_item_tag::accept, target.kem_pk,
                                      core::encode_chat_accept_v1(accept));
  if (!sealed) {
    spdlog::warn("[PCHAT] no se pudo sellar el aviso de aceptación: {}", core::record_error_text(sealed.error()));
    return std::nullopt;
  }
  return std::pair{base64url_encode(target.inbox_addr), std::move(*sealed)};
}

// The arguments are taken by value because the coroutine outlives the call and needs them after it
// has been suspended.
p2p::Task<void> send_accept_notice(std::shared_ptr<PchatService> service, std::string chat_id,
                                   core::DirectChatRow chat, std::optional<ReplyTarget> target,
                                   std::function<p2p::BoxFuture<void>()> outbox_pass) {
  std::optional<std::pair<std::string, Bytes>> notice;
  if (target) notice = build_accept_notice(*service, chat_id, chat, *target);
  // No target and a notice that could not be built end alike: the key is removed and nothing is
  // queued.
  if (!notice) {
    delete_reply_target(*service, chat_id);
    co_return;
  }
  PchatEnv& env = service->env();
  auto queued = core::enqueue_pchat_outbox(*env.host_store(), kInboxOutboxKind, notice->first, notice->second,
                                           env.host_now());
  // Removed only after the queue was tried: a stop between the two steps leaves the row in place,
  // where the reverse order could lose the notice. It goes even when queueing failed.
  delete_reply_target(*service, chat_id);
  if (!queued) {
    spdlog::warn("[PCHAT] no se pudo anotar el aviso de aceptación en la cola de salida: {}", queued.error().message);
    co_return;
  }
  // The pass starts after the row exists, so it can pick the notice up. `outbox_pass` must hold a
  // function, as calling an empty one throws.
  auto pass = finished_within(outbox_pass(), *service->transport().timers, kAcceptNoticeLimit);
  if (!co_await std::move(pass)) spdlog::debug("[PCHAT] el aviso de aceptación sigue en la cola de salida");
}

}  // namespace corvetail::app::pchat
