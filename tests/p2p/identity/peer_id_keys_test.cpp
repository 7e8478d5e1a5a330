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

}  // namespace
}  // namespace corvetail::p2p
