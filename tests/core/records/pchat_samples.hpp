#pragma once
// Valid private-chat records and the key pairs that sign them, for the tests of the records,
// their rules, signatures, sealing and links.
#include <array>
#include <cstdint>
#include <string>

#include "core/records/pchat_records.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core::pchat_samples {

inline p2p::Keypair keypair(std::uint8_t seed_byte) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(seed_byte);
  return p2p::Keypair::ed25519_from_bytes(seed);
}

inline Bytes peer_of(const p2p::Keypair& pair) { return p2p::peer_id_bytes_of_public_key(pair.public_key()); }

/// The 38-byte identity multihash around a raw 32-byte key encoding, whatever it encodes.
inline Bytes peer_around(const std::array<std::uint8_t, 32>& key) {
  Bytes peer = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  peer.insert(peer.end(), key.begin(), key.end());
  return peer;
}

/// A string of `count` copies of one character.
inline std::string repeat(std::string_view character, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += character;
  return text;
}

inline ChatRequestV1 request() {
  ChatRequestV1 r;
  r.chat_id = Bytes(16, 0x11);
  r.chat_key = Bytes(32, 0x22);
  r.key_version = 1;
  r.requester_peer = peer_of(keypair(1));
  r.requester_name = "Ana";
  r.requester_pseudo = peer_of(keypair(2));
  r.via = chat_via::shared_group;
  r.via_group_id = Bytes(16, 0x33);
  r.via_proof = Bytes(32, 0x44);
  r.via_group_name = "Senderismo";
  r.created_at = 1'800'000'000;
  r.preview = Preview{preview_kind::text, "hola", {}};
  r.reply_inbox_addr = Bytes(24, 0x55);
  r.reply_kem_pk = Bytes(1216, 0x66);
  return r;
}

inline ChatAcceptV1 accept() {
  ChatAcceptV1 a;
  a.chat_id = Bytes(16, 0x11);
  a.key_version = 1;
  a.accepter_peer = peer_of(keypair(3));
  a.accepter_pseudo = peer_of(keypair(4));
  a.accepter_name = "Bea";
  a.created_at = 1'800'000'100;
  return a;
}

inline DeliveryRecordV1 delivery() {
  DeliveryRecordV1 d;
  d.peer = peer_of(keypair(3));
  d.inbox_addr = Bytes(24, 0x77);
  d.kem_pk = Bytes(1216, 0x88);
  d.suite = 1;
  d.epoch = 5;
  d.ts = 1'800'000'200;
  return d;
}

inline LinkV1 link() {
  LinkV1 l;
  l.peer = peer_of(keypair(3));
  l.name = "Bea";
  l.inbox_addr = Bytes(24, 0x77);
  l.kem_hash = Bytes(32, 0x99);
  l.token = Bytes(16, 0xAA);
  l.kind = link_kind::single;
  l.expires_at = 1'800'086'400;
  return l;
}

}  // namespace corvetail::core::pchat_samples
