#include "p2p/identity/peer_id_keys.hpp"

#include <gtest/gtest.h>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::p2p {
namespace {

TEST(PeerIdKeys, InlineEd25519IdGivesItsKeyBack) {
  const Keypair keypair = Keypair::generate_ed25519();
  const Bytes id = peer_id_bytes_of_public_key(keypair.public_key());
  ASSERT_EQ(id.size(), kEd25519PeerIdBytes);
  auto key = public_key_of_peer_id(id);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ed25519_bytes(), keypair.public_key().ed25519_bytes());

  const Bytes message = {1, 2, 3};
  const Bytes signature = keypair.sign(message).value();
  EXPECT_TRUE(verify_peer_signature(id, message, signature));
  EXPECT_FALSE(verify_peer_signature(id, Bytes{1, 2, 4}, signature));
  EXPECT_TRUE(peer_x25519_public(id));
}

// Only an id that is exactly what its key gives back carries a key; the rest give nothing and
// never a signature check that passes.
TEST(PeerIdKeys, OtherIdsGiveNothing) {
  const Bytes valid = peer_id_bytes_of_public_key(Keypair::generate_ed25519().public_key());
  Bytes wrong_header = valid;
  wrong_header[1] = 0x25;
  Bytes not_a_key = valid;
  not_a_key[3] = 0x02;  // the key-type field names another algorithm
  const Bytes cases[] = {
      {},
      Bytes(37, 0),
      Bytes(38, 0),
      Bytes(valid.begin(), valid.end() - 1),
      wrong_header,
      not_a_key,
      PeerId::random().to_bytes(),
  };
  for (const Bytes& id : cases) {
    SCOPED_TRACE(hex_encode(id));
    EXPECT_FALSE(public_key_of_peer_id(id));
    EXPECT_FALSE(peer_x25519_public(id));
    EXPECT_FALSE(verify_peer_signature(id, Bytes{1}, Bytes(64, 0)));
  }
}

// The signature check decides alone whether the id's 32 bytes are a key: bytes that are no
// curve point never verify, nor does a point of small order, under which a lax check would
// take the all-but-zero signature below (R the neutral point, S zero) for any message.
TEST(PeerIdKeys, BytesThatAreNoKeyOrOfSmallOrderNeverVerify) {
  const Bytes prefix = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  auto id_of = [&](Bytes key) {
    Bytes id = prefix;
    append(id, key);
    return id;
  };
  Bytes neutral(32, 0);
  neutral[0] = 0x01;  // y = 1: the neutral point
  Bytes above_p(32, 0xff);
  above_p[31] = 0x7f;  // y = 2^255 - 1, not below p
  Bytes lax_signature(64, 0);
  lax_signature[0] = 0x01;
  ASSERT_TRUE(public_key_of_peer_id(id_of(neutral))) << "the neutral point is a curve point";
  ASSERT_FALSE(public_key_of_peer_id(id_of(above_p)));
  for (const Bytes& key : {neutral, above_p}) {
    SCOPED_TRACE(hex_encode(key));
    EXPECT_FALSE(verify_peer_signature(id_of(key), Bytes{1, 2, 3}, lax_signature));
    EXPECT_FALSE(verify_peer_signature(id_of(key), Bytes{}, Bytes(64, 0)));
  }
}

}  // namespace
}  // namespace corvetail::p2p
