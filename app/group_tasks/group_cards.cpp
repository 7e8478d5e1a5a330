/*
 * Seals group cards, signs archive registrations and sends both out. A card travels by gossip
 * topic, hash table and Nerve push; a registration uses the directory topic and the push.
 * activate_group ties the local side together: it checks that the group is ours, fills the
 * directory row, sends the registration and then marks the group archived. The sending functions
 * look up the store and the running identity on each call and send nothing when either is absent.
 * Private chats are kept off the group path throughout.
 */
#include "app/group_tasks/group_cards.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "app/outbound/nerve_push.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/state_publish.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/identity/topics.hpp"
#include "core/node/kad_records.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

/// Private chat, or a check that failed: either way the caller does not treat it as a group.
std::optional<bool> private_chat_answer(core::SqliteStore& store, std::string_view group_id) {
  // Three answers come out: true, false, or empty when the store could not tell. Callers compare
  // with `false`, because a plain truth test would only ask whether there is an answer.
  auto direct = core::is_direct_chat(store, group_id);
  if (!direct) return std::nullopt;
  return *direct;
}

// `version` is written only when a key is returned; on failure the caller's value stays as it was.
std::optional<core::GroupKeyBytes> stored_group_key(core::SqliteStore& store, std::string_view group_id,
                                                    std::uint32_t& version) {
  auto key = core::get_group_key(store, group_id);
  if (!key || !*key) return std::nullopt;
  auto bytes = hex_decode((*key)->key_hex);
  // The key must be exactly 32 bytes, that is 64 hex digits; the copy into the fixed array below
  // relies on this.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  core::GroupKeyBytes out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  version = (*key)->key_version;
  return out;
}

/// A record put into the distributed hash table without waiting here: on the runtime it waits
/// for room in its own task, elsewhere it is offered once.
void put_record_detached(const AppState& state, Bytes key, Bytes value) {
  if (asio::io_context* runtime = current_runtime()) {
    p2p::spawn(*runtime, state.kad_op_9(std::move(key), std::move(value)));
    return;
  }
  SwarmCommandSender tx = state.swarm_tx;
  (void)tx.try_send(SwarmCommand{command::PutRecord{std::move(key), std::move(value)}});
}

}  // namespace

// This is the exact text the signature covers, so field order and separators must match on the
// verifying side. Group "g1" at time 1000 gives "archive:g1:PEER:1000", where PEER is the base58
// form of the peer id.
std::string archive_signing_text(std::string_view group_id, const p2p::PeerId& requester, std::int64_t time) {
  return fmt::format("archive:{}:{}:{}", group_id, requester.to_base58(), time);
}

std::optional<Bytes> archive_request_envelope(std::string_view group_id, const p2p::Keypair& keypair,
                                              const p2p::PeerId& own_peer, std::int64_t now) {
  const std::string text = archive_signing_text(group_id, own_peer, now);
  auto signature = keypair.sign(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!signature) return std::nullopt;
  // The request must carry the same group, peer and time that were signed, or the text cannot be
  // rebuilt for verification; the peer goes as raw bytes here and as base58 in the text. The
  // record type is shared with group deletion, so the envelope type and the signed "archive:"
  // prefix mark it as a registration.
  const core::DeleteGroupSignal request{std::string(group_id), own_peer.to_bytes(), now, std::move(*signature)};
  const core::GossipEnvelope envelope{core::envelope_type::archive_registration,
                                      core::encode_delete_group_signal(request), own_peer.to_bytes(), now};
  return core::encode_gossip_envelope(envelope);
}

std::optional<core::SealedGroupCard> seal_group_card(core::SqliteStore& store, const core::Group& group,
                                                     const p2p::Keypair& keypair, const p2p::PeerId& own_peer) {
  // An empty optional is unequal to `false`, so a failed check stops here just as a private chat
  // does.
  if (private_chat_answer(store, group.id) != false || core::is_placeholder_group(group)) return std::nullopt;
  std::uint32_t version = 0;
  auto key = stored_group_key(store, group.id, version);
  if (!key) return std::nullopt;
  auto card = core::make_sealed_group_card(group, *key, version, own_peer, keypair);
  if (!card) return std::nullopt;
  return std::move(*card);
}

void publish_sealed_group_card(const AppState& state, const core::Group& group) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running) return;
  // seal_group_card makes the same check; this one gives the case its own log line.
  if (private_chat_answer(*store, group.id) != false) {
    spdlog::debug("[CARD] {} es un chat privado (o no se pudo comprobar): sin ficha", short_id(group.id));
    return;
  }
  auto card = seal_group_card(*store, group, running->keypair, running->peer_id);
  if (!card) {
    spdlog::debug("[CARD] {} sin clave local, o solo conocido por su id — su ficha no viaja", short_id(group.id));
    return;
  }
  Bytes encoded = core::encode_sealed_group_card(*card);
  const core::GossipEnvelope envelope{core::envelope_type::sealed_group_card, encoded, running->peer_id.to_bytes(),
                                      core::store_now_seconds()};
  // Has to be built before `encoded` is moved into the hash table put. The same envelope bytes
  // then serve both the gossip topic and the push.
  Bytes envelope_bytes = core::encode_gossip_envelope(envelope);
  publish(state, core::group_topic(group.id), envelope_bytes);
  put_record_detached(state, core::group_record_key(group.id), std::move(encoded));
  // The key includes the sealing time, so cards of one group sealed at different seconds are told
  // apart.
  queue_nerve_push(state, fmt::format("card:{}:{}", group.id, card->sealed_at), group.id, envelope_bytes);
  spdlog::info("[CARD] Ficha sellada publicada para {} (3 carriles)", short_id(group.id));
}

void record_group_archive(const AppState& state, const std::string& group_id) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running) return;
  auto direct = core::is_direct_chat(*store, group_id);
  // An unknown answer must not fall through to the group path: that would publish the account's
  // own peer id beside what may be a private chat's id.
  if (!direct) {
    spdlog::warn("[ARCHIVE] no se pudo comprobar si {} es un chat privado: {} — sin registro", short_id(group_id),
                 direct.error().message);
    return;
  }
  // A private chat is registered through its own record, signed by its pseudonym.
  if (*direct) return state.groups->neighbours()->prepare_chat_record(group_id);
  // One reading of the clock serves the signature, the envelope and the push key, so they agree.
  const std::int64_t now = core::store_now_seconds();
  auto envelope = archive_request_envelope(group_id, running->keypair, running->peer_id, now);
  if (!envelope) return;
  publish(state, core::directory_topic(), *envelope);
  queue_nerve_push(state, fmt::format("archive:{}:{}", group_id, now), group_id, *envelope);
}

// Needs a stored row, a stored key and a definite "not a private chat"; a failed read of any of
// them gives false. The key only has to exist, since its decoding matters only when a card is
// sealed.
bool is_my_group(core::SqliteStore& store, std::string_view group_id) {
  auto row = core::get_group(store, group_id);
  if (!row || !*row) return false;
  auto key = core::get_group_key(store, group_id);
  if (!key || !*key) return false;
  return private_chat_answer(store, group_id) == false;
}

// False means nothing was written or sent. True means the steps were run, not that each one
// succeeded, since the results of the two store writes are dropped.
bool activate_group(const AppState& state, const std::string& group_id) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running || !is_my_group(*store, group_id)) {
    spdlog::debug("[ACCT] el grupo {} no es un grupo mío (sin fila o sin clave, o es un chat): no se activa",
                  short_id(group_id));
    return false;
  }
  // A group whose name is not learnt yet stays out of the local directory but is still registered
  // and marked below.
  if (auto row = core::get_group(*store, group_id); row && *row && !core::is_unlearnt_group_name((*row)->name)) {
    (void)core::upsert_directory_group(*store, **row);
  }
  // The request goes out before the local mark, so a stop between the two leaves the group
  // unmarked rather than marked with no request sent.
  record_group_archive(state, group_id);
  (void)core::archive_group(*store, group_id, running->peer_id.to_base58());
  spdlog::info("[ACCT] grupo {} activado: ficha en el directorio local y registro en los nerves", short_id(group_id));
  return true;
}

// Only hands the id over with the timers' current time and passes on the queue's answer, which
// archive_backfill counts. Ownership is not checked here; activate_group does that itself.
bool queue_group_activation(const AppState& state, const std::string& group_id) {
  return state.groups->activation_queue().queue_group_activation(group_id, state.timers->now());
}

}  // namespace corvetail::app
