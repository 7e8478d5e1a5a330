// The announcement key of a device and the retraction that withdraws the earlier announcement.
#include "app/nostr/announce_key.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/nostr/announce_retraction.hpp"
#include "app/nostr/client/nostr_event.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app::nostr {
namespace {

TEST(AnnounceKeyTest, MatchesTheDerivationComputedOutside) {
  // tests/data/nostr/announce_key.sh: Python's SHA-256 and nostr-tools' public key.
  std::ifstream vector(support::test_data_dir() + "/nostr/announce_key.txt");
  std::string device_hex, secret_hex, pubkey_hex;
  // The file holds three texts parted by white space, and the third is the public key that the
  // derivation must reproduce.
  ASSERT_TRUE(vector >> device_hex >> secret_hex >> pubkey_hex);
  const auto device = *hex_decode(device_hex);
  std::array<std::uint8_t, 32> secret{};
  std::copy(device.begin(), device.end(), secret.begin());
  const auto keys = derive_announce_key(secret);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->public_key_hex(), pubkey_hex);
  // Deriving again must give the same key, since a device has to sign its retraction with the key
  // of its announcement. Flipping a single bit of the device secret must give another.
  const auto again = derive_announce_key(secret);
  EXPECT_EQ(again->public_key_hex(), pubkey_hex);
  secret[0] ^= 1;
  EXPECT_NE(derive_announce_key(secret)->public_key_hex(), pubkey_hex);
}

TEST(AnnounceKeyTest, RetractionIsAnEmptyAnnouncementWithOneTag) {
  const auto draft = build_announce_retraction();
  // Kind 10100 lies in NIP-01's replaceable range, where relays keep the latest event per author
  // and kind. An empty one therefore takes the place of the earlier announcement.
  EXPECT_EQ(draft.kind, 10100u);
  EXPECT_EQ(draft.content, "");
  EXPECT_EQ(draft.tags, (std::vector<NostrTag>{{"d", "crvt3"}}));
}

}  // namespace
}  // namespace corvetail::app::nostr
