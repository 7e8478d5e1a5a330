#pragma once
// An own message, a group key and an identity for sealing tests, and the body-level helpers
// that build rows the sealing code would never make itself.
#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"

namespace corvetail::core::testing {

inline GroupKeyBytes group_key_of(std::uint8_t fill) {
  GroupKeyBytes key{};
  key.fill(fill);
  return key;
}

inline ChatMessage own_message(const p2p::Keypair& identity, std::string id = "m-1", std::string group = "ab") {
  ChatMessage m;
  m.id = std::move(id);
  m.group_id = std::move(group);
  m.sender_peer_id = peer_id_of(identity);
  m.sender_name = "Ana";
  m.timestamp = 1'700'000'000;
  m.text = "hola";
  m.media_cid = "cid-1";
  m.media_size = 1234;
  m.media_key = std::string(88, 'a');
  m.hls_segment_cids = {"s1", "s2"};
  m.hls_segment_keys = {"k1", "k2"};
  return m;
}

/// The sealed row with its body replaced by exactly `body` (same nonce), under `key`, with the
/// writer's genuine seal.
inline ChatMessage row_with_body(ChatMessage row, ByteView body, const GroupKeyBytes& key,
                                 const p2p::Keypair& writer) {
  BodyNonce nonce{};
  std::copy_n(row.enc_body.begin(), nonce.size(), nonce.begin());
  row.enc_body = seal_with_group_key(key, nonce, body);
  row.seal = make_row_seal(row, writer).value_or(Bytes{});
  return row;
}

inline Bytes opened_body(const ChatMessage& row, const GroupKeyBytes& key) {
  auto body = open_with_group_key(key, row.enc_body);
  EXPECT_TRUE(body);
  return body ? *body : Bytes{};
}

enum class BodyKind { Signed, Unsigned, UnknownSuite, Forged };

/// A sealed row by `author` whose body carries an author block of the given kind, with a
/// genuine row seal.
inline ChatMessage sealed_row(const p2p::Keypair& author, const ChatMessage& message, const GroupKeyBytes& key,
                              BodyKind kind) {
  const ChatMessage row = *seal_group_row(message, key, author, false);
  if (kind == BodyKind::Signed) return row;
  Bytes body = opened_body(row, key);
  switch (kind) {
    case BodyKind::Unsigned: body.resize(body.size() - 105); break;
    case BodyKind::UnknownSuite: body[body.size() - 103] = 3; break;
    case BodyKind::Forged: body.back() ^= 1; break;
    case BodyKind::Signed: break;
  }
  return row_with_body(row, body, key, *derive_group_row_writer_key(author, row.group_id, row.id));
}

}  // namespace corvetail::core::testing
