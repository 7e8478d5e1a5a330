/*
 * Rebuilds the request of a waiting chat from the store and the kept `ReqInfo`, with the given
 * changes laid over them. The preparation sends nothing: it checks the chat, decodes and measures
 * the stored fields, fills the record, signs it, seals it and writes out the info for the next
 * time. The sending awaits the delivery and only then replaces the kept info, so the creation time
 * of one sending is the floor for the next.
 */
#include "app/pchat/requests/request_again.hpp"

#include <algorithm>
#include <limits>

#include "app/pchat/requests/request_preview.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/identity/display_name.hpp"
#include "core/records/pchat_rules.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kNotWaiting = "Este chat ya no está esperando respuesta.";
constexpr std::string_view kNoRequest = "No se encontró la solicitud de este chat.";
constexpr std::string_view kPreviewInvalid = "La vista previa no es válida.";
constexpr std::string_view kPreviewNotPrepared = "No se pudo preparar la vista previa.";
constexpr std::size_t kInboxBytes = 24;
constexpr std::uint32_t kViaLink = 2;

std::string req_info_key(std::string_view chat_id) { return "pchat:req:" + std::string(chat_id); }

/// After the last sending, never before now.
std::int64_t later_created_at(std::int64_t now, std::int64_t last) {
  // With a last sending at 1,000, a clock at 990 gives 1,001 and a clock at 1,200 gives 1,200. The
  // largest value stays as it is, since adding one to it would overflow.
  const std::int64_t after = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
  return std::max(now, after);
}

/// The `ReqInfo` the request is made from: the kept one with the changes laid over it. A chat
/// whose first sending left none (it came from the account's other device) can still go out
/// when the changes name both where and through what.
tl::expected<ReqInfo, std::string> request_info(PchatService& service, const std::string& chat_id,
                                                const RequestChanges& changes) {
  std::optional<ReqInfo> info;
  // Info that is kept but cannot be read counts the same as none.
  if (auto stored = service.config_get(req_info_key(chat_id))) {
    if (auto read = read_req_info(*stored)) info = std::move(*read);
  }
  // The new inbox fills the address and key, the new link fills the way in; with only one of them
  // the other half of the request would be blank.
  if (!info && !(changes.inbox && changes.link_token)) return tl::unexpected(std::string(kNoRequest));
  if (!info) info.emplace();
  if (changes.inbox) {
    info->recipient_inbox_addr = hex_encode(changes.inbox->addr);
    info->recipient_kem_pk = hex_encode(changes.inbox->kem_pk);
    info->recipient_inbox_at = changes.inbox->named_at;
  }
  // A link replaces the earlier way in as a whole. The group fields are emptied so that the
  // request does not name a group beside a link's token. The 16 token bytes are kept as 32 hex
  // digits and decoded again in the preparation.
  if (changes.link_token) {
    info->via = kViaLink;
    info->via_group_id.clear();
    info->via_group_name.clear();
    info->via_proof = hex_encode(*changes.link_token);
  }
  return std::move(*info);
}

}  // namespace

tl::expected<PreparedRequest, std::string> prepare_request_again(PchatService& service, const std::string& chat_id,
                                                                 RequestChanges changes) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  const std::string_view not_prepared = changes.preview ? kPreviewNotPrepared : kRequestNotPrepared;
  auto chat = core::get_direct_chat(store, chat_id);
  // Two levels of failure: an empty outer value is a store that could not be read, an empty inner
  // one a chat that is not there.
  if (!chat) return tl::unexpected(std::string("No se pudo leer el chat."));
  if (!*chat) return tl::unexpected(std::string("No encuentro ese chat."));
  if (!(*chat)->created_by_me || (*chat)->state != core::kDirectChatWaiting) return tl::unexpected(std::string(kNotWaiting));
  auto info = request_info(service, chat_id, changes);
  if (!info) return tl::unexpected(std::move(info.error()));
  auto inbox_addr = hex_decode(info->recipient_inbox_addr);
  auto kem = hex_decode(info->recipient_kem_pk);
  // The address is kept as hex, so 24 bytes mean 48 digits in the info.
  if (!inbox_addr || !kem || inbox_addr->size() != kInboxBytes) return tl::unexpected(std::string(kNoRequest));
  auto key = core::get_group_key(store, chat_id);
  if (!key || !*key) return tl::unexpected(std::string(kNotWaiting));
  auto chat_key = hex_decode((*key)->key_hex);
  auto chat_bytes = hex_decode(chat_id);
  // The lengths are settled here because the pseudonym's derivation below takes a span of exactly
  // 16 bytes from the id; a shorter id would be read past its end.
  if (!chat_key || chat_key->size() != 32 || !chat_bytes || chat_bytes->size() != 16) {
    return tl::unexpected(std::string(kNotWaiting));
  }
  if (changes.preview) {
    // The cut comes before the check, so a long message is shortened instead of being refused for
    // its length.
    changes.preview->text = std::string(utf8_first_chars(changes.preview->text, core::kPreviewTextMaxChars));
    if (!core::check_preview(*changes.preview)) return tl::unexpected(std::string(kPreviewInvalid));
  }
  // An empty group id is the normal state of a request made through a link, so it becomes empty
  // bytes without being decoded.
  auto via_group = info->via_group_id.empty() ? Result<Bytes>(Bytes{}) : hex_decode(info->via_group_id);
  auto via_proof = hex_decode(info->via_proof);
  if (!via_group || !via_proof) return tl::unexpected(std::string(kNotWaiting));

  const p2p::Keypair& identity = env.host_identity_keypair();
  // The pseudonym is derived again from the identity's secret and the chat id, so it need not be
  // part of the kept info.
  const auto pseudonym = core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity),
                                                         std::span<const std::uint8_t, 16>(chat_bytes->data(), 16));
  core::ChatRequestV1 request;
  request.chat_id = *chat_bytes;
  request.chat_key = *chat_key;
  // A chat stored with version 0 goes out as version 1; any other number goes out as stored.
  request.key_version = (*chat)->key_version == 0 ? 1 : static_cast<std::uint32_t>((*chat)->key_version);
  request.requester_peer = env.host_own_peer_id();
  request.requester_name = core::clean_display_name(env.host_display_name());
  request.requester_pseudo = pseudonym.peer_id.to_bytes();
  request.via = info->via;
  request.via_group_id = std::move(*via_group);
  request.via_proof = std::move(*via_proof);
  request.via_group_name = info->via_group_name;
  const std::int64_t created_at = later_created_at(env.host_now(), info->created_at);
  // The field is unsigned: a time of -1 would turn into 18,446,744,073,709,551,615, so anything
  // below zero becomes 0.
  request.created_at = static_cast<std::uint64_t>(std::max<std::int64_t>(created_at, 0));
  request.preview = std::move(changes.preview);
  // The reply inbox is the one the service names now, not one remembered from the first sending.
  auto [reply_addr, reply_kem] = own_reply_inbox(service);
  request.reply_inbox_addr = std::move(reply_addr);
  request.reply_kem_pk = std::move(reply_kem);
  // Signed only when every field is in place, and encoded and sealed after that; a field changed
  // later would no longer be what was signed.
  if (!core::sign_chat_request(request, identity)) return tl::unexpected(std::string(not_prepared));
  auto sealed = core::seal_inbox_item(kRequestItemKind, core::inbox_item_tag::request, *kem,
                                      core::encode_chat_request_v1(request));
  if (!sealed) return tl::unexpected(std::string(not_prepared));
  // Every field as it now stands with the request's time: a later sending starts after it.
  auto info_json = request_info_json(request, *inbox_addr, *kem, info->via_group_id, info->recipient_inbox_at);
  if (!info_json) return tl::unexpected(std::string(not_prepared));
  return PreparedRequest{std::move(*sealed), base64url_encode(*inbox_addr), std::move(*info_json)};
}

p2p::Task<tl::expected<RequestDelivery, std::string>> send_request_again(std::shared_ptr<PchatService> service,
                                                                         std::string chat_id, RequestChanges changes) {
  auto prepared = prepare_request_again(*service, chat_id, std::move(changes));
  if (!prepared) co_return tl::unexpected(std::move(prepared.error()));
  auto delivering = deliver_request_item(service, prepared->inbox_text, std::move(prepared->sealed));
  // The new info is stored after the delivery has ended, whatever it came to. A refused
  // preparation returns earlier and leaves the old info as it was.
  const RequestDelivery delivery = co_await std::move(delivering);
  (void)service->config_set(req_info_key(chat_id), prepared->info_json);
  co_return delivery;
}

}  // namespace corvetail::app::pchat
