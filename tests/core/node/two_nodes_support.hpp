#pragma once
// Nodes of the main swarm in one process, each with its own identity and store, and the
// message half of a group conversation: sharing a group key, sealing and publishing a text,
// opening and storing what arrives. Used by the two-node test, the example and the benchmark;
// free of GoogleTest.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/crypto/open_received.hpp"
#include "core/crypto/peer_key.hpp"
#include "core/crypto/seal_outgoing.hpp"
#include "core/identity/x25519_secret.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/storage/sqlite_store.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/util/uuid.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core::testing {

/// A fresh folder under the system's temporary folder, removed with its contents.
class NodeFolder {
 public:
  NodeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-node-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~NodeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// One participant's identity and store.
struct Participant {
  NodeFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  Bytes peer_id_bytes = p2p::peer_id_bytes_of_public_key(keypair.public_key());
  SqliteStorePtr store;

  /// Opens the store in the folder; the store learns its own peer id as start-up tells it.
  Result<void> open() {
    auto opened = open_store(folder.path() / "store");
    if (!opened) return tl::unexpected(opened.error());
    store = std::move(*opened);
    store->set_own_peer_id(peer_id_bytes);
    return {};
  }
};

/// Gives `recipient` the group key of `holder` (minting the group's first key when it has
/// none) the way an invitation carries it: wrapped for the recipient's key-agreement key,
/// which follows from its peer id, and unwrapped with its identity.
inline Result<void> share_group_key(Participant& holder, Participant& recipient, std::string_view group_id) {
  auto key = mint_group_key(*holder.store, group_id, OutgoingSealHooks{});
  if (!key) return tl::unexpected(key.error());
  auto recipient_public = peer_x25519_public(recipient.peer_id_bytes);
  if (!recipient_public) return fail("the recipient's peer id gives no key-agreement key");
  auto wrapped = wrap_group_key(*key, *recipient_public);
  if (!wrapped) return fail("the group key cannot be wrapped for the recipient");
  auto bytes_of = [](const auto& array) { return Bytes(array.begin(), array.end()); };
  const KeyWrap wrap{bytes_of(*recipient_public), bytes_of(wrapped->eph_pub), bytes_of(wrapped->nonce),
                     bytes_of(wrapped->sealed)};
  auto own_secret = identity_x25519_secret(recipient.keypair);
  auto unwrapped = unwrap_group_key(own_secret, wrap);
  if (!unwrapped) return fail("the wrapped group key does not open for the recipient");
  return upsert_group_key(*recipient.store, group_id, group_key_text(*unwrapped), 1);
}

/// A sealed text of `author` in the group: the own copy is stored with its envelope, and the
/// gossip payload (a chat-message envelope) is returned with the message as sent.
struct OutgoingText {
  ChatMessage message;
  Bytes payload;
};

inline Result<OutgoingText> seal_group_text(Participant& author, std::string_view group_id, std::string text) {
  ChatMessage message;
  message.id = uuid_v4();
  message.group_id = std::string(group_id);
  message.sender_peer_id = author.peer_id_bytes;
  message.sender_name = "node";
  message.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  message.text = std::move(text);
  auto sealed = save_own_message_guarded(*author.store, author.keypair, message, std::nullopt, OutgoingSealHooks{});
  if (!sealed) return fail(sealed.error());
  GossipEnvelope envelope{envelope_type::chat_message, encode_chat_message(*sealed), author.peer_id_bytes,
                          message.timestamp};
  return OutgoingText{std::move(message), encode_gossip_envelope(envelope)};
}

/// Opens a gossip payload received on the group's topic: a chat-message envelope whose row
/// belongs to the group, carries a valid outer seal and opens Signed under the stored group
/// key; stores it as a delivery from another peer and gives the opened message.
inline Result<ChatMessage> receive_group_payload(Participant& reader, std::string_view group_id, ByteView payload) {
  auto envelope = decode_gossip_envelope(payload);
  if (!envelope) return fail("not a gossip envelope");
  if (envelope->envelope_type != envelope_type::chat_message) return fail("not a chat message envelope");
  auto row = decode_chat_message(envelope->payload);
  if (!row) return fail("not a chat message");
  if (row->group_id != group_id) return fail("a message of another group");
  if (verify_message_seal(*row) != SealCheck::Valid) return fail("the row seal does not hold");
  auto stored_key = get_group_key(*reader.store, group_id);
  if (!stored_key) return tl::unexpected(stored_key.error());
  if (!*stored_key) return fail("no key for the group");
  auto key = parse_group_key((*stored_key)->key_hex);
  if (!key) return fail("the stored group key is unreadable");
  auto opened = open_sealed_message(*row, *key);
  if (!opened) return fail("the body does not open under the group key");
  if (!opened->status.is(SealStatus::Kind::Signed)) return fail("author block: " + opened->status.log_form());
  auto outcome = insert_message_atomic(*reader.store, opened->message, InsertOrigin::OtherPeer);
  if (!outcome) return tl::unexpected(outcome.error());
  if (*outcome != InsertOutcome::Inserted) return fail("the message was not inserted");
  return std::move(opened->message);
}

}  // namespace corvetail::core::testing
