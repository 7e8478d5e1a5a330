// Public key texts of NIP-19 and NIP-21, against nostr-tools' npubEncode.
#include "app/nostr/client/nip19.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "p2p/util/hex.hpp"
#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::nostr {
namespace {

TEST(Nip19Test, NpubsOfNostrToolsDecodeToTheirKeys) {
  const std::vector<std::string> keys = {"17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917",
                                         "d41b22899549e1f3d335a31002cfd382174006e166d3e658e3a5eecdb6463573",
                                         std::string(64, '0'), std::string(64, 'f')};
  std::vector<std::string> inputs;
  // The reference helper takes and returns JSON, so each key goes in as a quoted string and each
  // npub is parsed on its way out.
  for (const auto& key : keys) inputs.push_back(nlohmann::json(key).dump());
  const auto npubs = testing::nostr_reference("npub", inputs);
  ASSERT_EQ(npubs.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string npub = nlohmann::json::parse(npubs[i]);
    // Four spellings must lead to the same key: npub or hex, each with and without the "nostr:"
    // prefix.
    for (const auto& text : {npub, "nostr:" + npub, keys[i], "nostr:" + keys[i]}) {
      const auto key = parse_public_key_text(text);
      ASSERT_TRUE(key) << text;
      EXPECT_EQ(hex_encode(*key), keys[i]);
    }
    auto broken = npub;
    // Swaps the last character for a different one that is still in the bech32 alphabet, so that
    // the checksum alone has to catch the change.
    broken.back() = broken.back() == 'q' ? 'p' : 'q';
    EXPECT_FALSE(decode_npub(broken)) << broken;
  }
}

TEST(Nip19Test, OtherTextsAreNoKeys) {
  // The last two miss by a single rule each: 63 hex digits are one short, and 64 times "g" has the
  // right length but is not hex.
  const std::vector<std::string> texts = {"", "npub1", "nsec1qqqq", "nostr:", std::string(63, 'a'), std::string(64, 'g')};
  for (const auto& text : texts) {
    EXPECT_FALSE(parse_public_key_text(text)) << text;
  }
}

}  // namespace
}  // namespace corvetail::app::nostr
