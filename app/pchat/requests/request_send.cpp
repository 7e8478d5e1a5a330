/*
 * Builds a chat request, records its chat on this side and tries a first delivery.
 * send_chat_request draws the chat id and key, has the request filled in, signed and sealed,
 * stores the chat and the text a later preview reads, and only then goes to the network, so a
 * request that cannot be signed or sealed leaves no chat behind. deliver_request_item finds the
 * nodes, posts the sealed bytes in batches and turns a thin result into an outbox row that notes
 * which nodes already took them.
 */
#include "app/pchat/requests/request_send.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "app/pchat/transport/join_all.hpp"
#include "app/pchat/transport/node_transport.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/identity/display_name.hpp"
#include "core/store/pchat_outbox.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kRequestInboxBytes = 24;
constexpr std::size_t kRequestNodeBatch = 8;
constexpr std::size_t kRequestGroupNameChars = 128;
constexpr std::int64_t kRequestOutboxKind = 1;
// Seconds added to the clock when a row is queued: a first try noted at 1,000 sets the next one
// for 1,060.
constexpr std::int64_t kRequestFirstRetry = 60;

// Fills the chat key as well as the chat id, so the bytes must keep coming from libsodium's
// cryptographic generator; an ordinary pseudo-random source would make the key guessable.
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// Fills in the request up to its signature, which the caller adds last. `chat_id` must hold at
// least 16 bytes, since the group proof takes its first 16 without a check here.
core::ChatRequestV1 unsigned_request(PchatService& service, ByteView chat_id, ByteView chat_key, ByteView own_peer,
                                     ByteView recipient, const core::ChatPseudonym& pseudonym, const RequestVia& via,
                                     std::int64_t created_at) {
  core::ChatRequestV1 request;
  request.chat_id = Bytes(chat_id.begin(), chat_id.end());
  request.chat_key = Bytes(chat_key.begin(), chat_key.end());
  request.key_version = 1;
  request.requester_peer = Bytes(own_peer.begin(), own_peer.end());
  request.requester_name = core::clean_display_name(service.env().host_display_name());
  request.requester_pseudo = pseudonym.peer_id.to_bytes();
  // A group request (via 1) proves membership with a value made from the group key, this chat id
  // and both peers, which ties it to this one request. A link request (via 2) carries the link's
  // token itself and sets no group fields.
  if (const auto* group = std::get_if<ViaGroup>(&via)) {
    request.via = 1;
    request.via_group_id = Bytes(group->group_id_bytes.begin(), group->group_id_bytes.end());
    const auto proof = core::group_membership_proof(group->group_key, chat_id.first<16>(), own_peer, recipient);
    request.via_proof = Bytes(proof.begin(), proof.end());
    request.via_group_name = core::clean_display_name(group->group_name, kRequestGroupNameChars);
  } else {
    const auto& link = std::get<ViaLink>(via);
    request.via = 2;
    request.via_proof = Bytes(link.token.begin(), link.token.end());
  }
  // The field is unsigned, so a clock before 1970 is sent as 0; a plain cast would turn -1 into
  // 18,446,744,073,709,551,615.
  request.created_at = static_cast<std::uint64_t>(std::max<std::int64_t>(created_at, 0));
  auto [reply_addr, reply_kem] = own_reply_inbox(service);
  request.reply_inbox_addr = std::move(reply_addr);
  request.reply_kem_pk = std::move(reply_kem);
  return request;
}

// The local row of the same chat: key, key version and via must match what the request carries, or
// the two sides would not share one chat. The group name comes from the request, already cleaned
// and cut, so the row holds the text that was sent.
NewDirectChat requester_chat(const Bytes& recipient, const std::string& name, const core::ChatRequestV1& request,
                             const RequestVia& via, const std::array<std::uint8_t, 16>& chat_id,
                             const std::array<std::uint8_t, 32>& chat_key, std::int64_t created_at) {
  NewDirectChat chat;
  chat.peer = recipient;
  chat.name = name;
  // The row keeps the group's text id, while the request carries its 16 raw bytes; for a link it
  // stays unset.
  if (const auto* group = std::get_if<ViaGroup>(&via)) chat.via_group_id = group->group_id;
  chat.via_group_name = request.via_group_name;
  chat.chat_id = chat_id;
  chat.chat_key = chat_key;
  chat.via = request.via;
  // State 1 is the chat still waiting for its answer.
  chat.state = 1;
  chat.created_at = created_at;
  chat.key_version = 1;
  chat.created_by_me = true;
  return chat;
}

/// Posts the sealed item to every node, eight at a time, and accounts each answer; the nodes
/// that took it, in list order.
p2p::Task<std::vector<std::string>> first_delivery(std::shared_ptr<PchatService> service,
                                                   std::vector<std::string> nodes, std::string path, Bytes blob) {
  // Read before the first post and compared after the last one, so a network change during any
  // batch counts for the failures of all of them.
  const std::uint64_t seq = service->env().host_network_seq();
  std::vector<NodeCallResult> answers;
  // Twenty nodes go out as 8, 8 and 4. A batch starts only when the one before has answered in
  // full, which keeps at most eight posts open.
  for (std::size_t start = 0; start < nodes.size(); start += kRequestNodeBatch) {
    std::vector<p2p::BoxFuture<NodeCallResult>> batch;
    for (std::size_t at = start; at < std::min(nodes.size(), start + kRequestNodeBatch); ++at) {
      // Path and blob are copied into each request, not moved, because the next node needs them
      // too.
      batch.push_back(p2p::boxed(call_node(service->transport(), nodes[at], NodeRequest{NodeMethod::Post, path, {}, blob, {}})));
    }
    for (auto& answer : co_await join_all(std::move(batch))) answers.push_back(std::move(answer));
  }
  const bool network_changed = service->network_changed_since(seq);
  std::vector<std::string> took;
  // Answers are matched to nodes by position alone, so join_all has to give them back in the order
  // of its batch. Each answer is moved out once here and is not usable afterwards.
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const NodeOutcome outcome = node_outcome(std::move(answers[at]));
    service->note_node_failure(nodes[at], outcome, network_changed);
    if (accepted(outcome)) took.push_back(nodes[at]);
  }
  co_return took;
}

// Keeps the sealed item for later tries: first the row, then a note of the attempt just made. When
// the note cannot be written the row still stands, without the nodes that took the item.
void queue_for_the_outbox(PchatService& service, const std::string& addr, const Bytes& blob,
                          const std::vector<std::string>& took) {
  core::SqliteStore& store = *service.env().host_store();
  const std::int64_t now = service.env().host_now();
  auto id = core::enqueue_pchat_outbox(store, kRequestOutboxKind, addr, blob, now);
  if (!id) {
    spdlog::warn("[PCHAT] no se pudo guardar la solicitud en la cola de salida: {}", id.error().message);
    return;
  }
  std::string acked = "[]";
  try {
    acked = nlohmann::json(took).dump();
  } catch (const nlohmann::json::exception&) {
    // A node name without a JSON text: the row says no node took it, and the sender tries all.
  }
  // Counts the first delivery as attempt 1 and stores the nodes that accepted it as a JSON array.
  if (auto noted = core::update_pchat_outbox_attempt(store, *id, acked, 1, now + kRequestFirstRetry);
      !noted) {
    spdlog::warn("[PCHAT] no se pudo anotar el primer intento en la cola de salida: {}", noted.error().message);
  }
}

}  // namespace

// The key is copied out while `keys` is still held, because `kem` is only a view into it.
std::pair<Bytes, Bytes> own_reply_inbox(PchatService& service) {
  auto keys = service.current_inbox_keys();
  auto addr = base64url_decode(keys->inbox.address);
  if (!addr || addr->size() != kRequestInboxBytes) return {};
  const ByteView kem = keys->kem.public_key();
  return {std::move(*addr), Bytes(kem.begin(), kem.end())};
}

// `nodes` and `sealed` are passed on as copies: the node count decides the queueing afterwards,
// and the outbox row needs the same sealed bytes.
p2p::Task<RequestDelivery> deliver_request_item(std::shared_ptr<PchatService> service, std::string inbox_text,
                                                Bytes sealed) {
  std::vector<std::string> nodes = co_await probe_inbox_nodes(service);
  std::vector<std::string> took = co_await first_delivery(service, nodes, "/inbox/" + inbox_text, sealed);
  // One of one node is enough, one of five is not and gets queued. With no node at all 0 < 0 would
  // be false, hence the separate test for empty.
  if (nodes.empty() || took.size() < std::min<std::size_t>(nodes.size(), 2)) {
    queue_for_the_outbox(*service, inbox_text, sealed, took);
  }
  co_return RequestDelivery{took.size(), nodes.size()};
}

// Caps at the largest signed value, so a record claiming 2^63 seconds or more does not turn into a
// negative time.
std::int64_t record_time(std::uint64_t seconds) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

// An ordered object is used because a plain nlohmann object would sort its keys. The text can only
// fail at dump(), which throws on invalid UTF-8.
std::optional<std::string> request_info_json(const core::ChatRequestV1& request, ByteView inbox_addr, ByteView kem_pk,
                                             std::string_view via_group_id, std::int64_t recipient_inbox_at) {
  nlohmann::ordered_json info;
  info["recipient_inbox_addr"] = hex_encode(inbox_addr);
  info["recipient_kem_pk"] = hex_encode(kem_pk);
  info["via"] = request.via;
  info["via_group_id"] = std::string(via_group_id);
  info["via_proof"] = hex_encode(request.via_proof);
  info["via_group_name"] = request.via_group_name;
  info["created_at"] = request.created_at;
  info["recipient_inbox_at"] = recipient_inbox_at;
  try {
    return info.dump();
  } catch (const nlohmann::json::exception& error) {
    // A group name that is no valid UTF-8 has no JSON text.
    spdlog::warn("[PCHAT] no se pudo guardar la solicitud para la vista previa: {}", error.what());
    return std::nullopt;
  }
}

p2p::Task<tl::expected<RequestOutcome, std::string>> send_chat_request(std::shared_ptr<PchatService> service,
                                                                        Bytes recipient_peer, std::string recipient_name,
                                                                        RequestVia via,
                                                                        core::DeliveryRecordV1 recipient_delivery) {
  PchatEnv& env = service->env();
  const std::int64_t created_at = env.host_now();
  const auto chat_id = random_array<16>();
  const auto chat_key = random_array<32>();
  const std::string chat_id_text = hex_encode(chat_id);
  const p2p::Keypair& identity = env.host_identity_keypair();
  const Bytes own_peer = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  const core::ChatPseudonym pseudonym = core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), chat_id);
  // Tested before anything is stored or sent. It is answered as an outcome with its reason, not as
  // an error sentence.
  if (recipient_delivery.inbox_addr.size() != kRequestInboxBytes) {
    co_return RequestOutcome{"", RequestStatus::Unavailable, RequestReason::NoContact};
  }
  const std::string inbox_text = base64url_encode(recipient_delivery.inbox_addr);

  core::ChatRequestV1 request =
      unsigned_request(*service, chat_id, chat_key, own_peer, recipient_peer, pseudonym, via, created_at);
  // Signing comes after the last field is set and before encoding; a field changed later would no
  // longer match the signature.
  if (auto signed_request = core::sign_chat_request(request, identity); !signed_request) {
    spdlog::warn("[PCHAT] no se pudo firmar la solicitud: {}", core::record_error_text(signed_request.error()));
    co_return tl::unexpected(std::string(kRequestNotPrepared));
  }
  auto sealed = core::seal_inbox_item(kRequestItemKind, core::inbox_item_tag::request, recipient_delivery.kem_pk,
                                      core::encode_chat_request_v1(request));
  if (!sealed) {
    spdlog::warn("[PCHAT] no se pudo sellar la solicitud: {}", core::record_error_text(sealed.error()));
    co_return tl::unexpected(std::string(kRequestNotPrepared));
  }
  // The chat is stored before the first wait on the network, so it already exists here when an
  // answer arrives.
  auto chat = ensure_chat_record(
      *service, requester_chat(recipient_peer, recipient_name, request, via, chat_id, chat_key, created_at));
  if (!chat) co_return tl::unexpected(std::move(chat.error()));
  const std::string via_group_id = std::holds_alternative<ViaGroup>(via) ? std::get<ViaGroup>(via).group_id : "";
  // Without this text the request still goes out; only the later preview lacks what it reads.
  if (auto info = request_info_json(request, recipient_delivery.inbox_addr, recipient_delivery.kem_pk, via_group_id,
                                    record_time(recipient_delivery.ts))) {
    service->config_set("pchat:req:" + chat_id_text, *info);
  }

  const RequestDelivery delivery = co_await deliver_request_item(service, inbox_text, std::move(*sealed));
  spdlog::info("[PCHAT] solicitud del chat {} entregada en {} de {} nodos", short_id(chat_id_text), delivery.took,
               delivery.nodes);
  env.host_notify_ui(pchat_ui::ChatsChanged{});
  // Sent means that the chat exists here and delivery was tried. Even 0 of 0 nodes gives Sent, as
  // the counts reach only the log.
  co_return RequestOutcome{chat_id_text, RequestStatus::Sent, RequestReason::None};
}

}  // namespace corvetail::app::pchat
