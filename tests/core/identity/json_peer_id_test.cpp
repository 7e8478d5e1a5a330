#include "core/identity/json_peer_id.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "p2p/identity/keypair.hpp"

namespace corvetail::core {
namespace {

TEST(JsonPeerId, ReadsTheBase58TextBack) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  const auto document = nlohmann::json::parse(R"({"peer_id": ")" + peer.to_base58() + "\"}");
  EXPECT_EQ(peer_id_from_json(document["peer_id"]), peer);
  EXPECT_EQ(parse_peer_id_text(peer.to_base58()), peer);
}

TEST(JsonPeerId, PeerIdBytesReadAsBase58OrEmpty) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  EXPECT_EQ(peer_id_text_or_empty(peer.to_bytes()), peer.to_base58());
  EXPECT_EQ(peer_id_text_or_empty(Bytes{0x01, 0x02, 0x03}), "");
  EXPECT_EQ(peer_id_text_or_empty(Bytes{}), "");
}

TEST(JsonPeerId, FailuresCarryTheParseErrorText) {
  struct Case {
    nlohmann::json value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "invalid multihash"},
      {"1", "invalid multihash"},
      {"12D3K0", "base-58 decode error: provided string contained invalid character '0' at byte 5"},
      {" 12D3", "base-58 decode error: provided string contained invalid character ' ' at byte 0"},
      {"abIl", "base-58 decode error: provided string contained invalid character 'I' at byte 2"},
      {"12\xc3\xa9", "base-58 decode error: provided string contained non-ascii character starting at byte 2"},
      // 0x11 (SHA-1) with a 1-byte digest: a multihash of a code the peer id refuses.
      {"6iKB", "unsupported multihash code '17'"},
  };
  for (const auto& c : cases) {
    auto parsed = peer_id_from_json(c.value);
    ASSERT_FALSE(parsed) << c.value;
    EXPECT_EQ(parsed.error().message, c.message) << c.value;
  }
}

TEST(JsonPeerId, OtherJsonValuesFailWithTheReadersTypeError) {
  for (const auto& value : {nlohmann::json(12), nlohmann::json(nullptr), nlohmann::json::array(),
                            nlohmann::json::object(), nlohmann::json(true)}) {
    auto parsed = peer_id_from_json(value);
    ASSERT_FALSE(parsed) << value;
    EXPECT_NE(parsed.error().message.find("type must be string"), std::string::npos) << parsed.error().message;
  }
}

}  // namespace
}  // namespace corvetail::core
