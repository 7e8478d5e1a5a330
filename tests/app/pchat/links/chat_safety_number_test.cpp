// The safety number as each side of a chat computes it, against the known answer of Node's
// crypto (tests/data/pchat/make_safety_number_vectors.mjs): over the identity peer ids, never
// the pseudonyms of the chat.
#include "app/pchat/links/chat_safety_number.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// Parsing runs with exceptions off, so text that is not JSON comes back as a discarded value
// instead of throwing. A file that cannot be opened is named in the failure message.
nlohmann::json safety_vectors() {
  std::ifstream in(support::test_data_dir() + "/pchat/safety_number_vectors.json");
  EXPECT_TRUE(in) << "tests/data/pchat/safety_number_vectors.json is missing";
  return nlohmann::json::parse(in, nullptr, false);
}

p2p::Keypair keypair_of_seed(const std::string& hex) {
  // The span only borrows the vector's storage, so the decoded bytes need a named local that lives
  // through the call. It views exactly 32 bytes, so the hex text must hold at least 64 digits.
  Bytes seed = hex_decode(hex).value();
  return p2p::Keypair::ed25519_from_bytes(std::span<std::uint8_t, 32>(seed.data(), 32));
}

// One side of the chat: its identity, and the chat with the other side's identity peer and
// pseudonyms that differ from both identities.
struct ChatSide : testing::ServiceFixture {
  ChatSide(const std::string& seed, const Bytes& other_peer, const std::string& chat_id) {
    env->identity = keypair_of_seed(seed);
    core::DirectChatRow chat;
    chat.chat_id = chat_id;
    chat.peer = other_peer;
    // Both pseudonyms are drawn afresh for each side. A number computed over them would differ
    // between the two sides and from the fixed vector, so a match shows that only the identities
    // went in.
    chat.peer_pseudo = p2p::PeerId::random().to_bytes();
    chat.my_pseudo = p2p::PeerId::random().to_bytes();
    chat.name = "otro";
    chat.state = 2;
    EXPECT_TRUE(core::insert_direct_chat(*store, chat));
  }
};

TEST(ChatSafetyNumberTest, BothSidesShowNodesKnownAnswer) {
  const auto vectors = safety_vectors();
  const std::string chat_id(32, 'a');
  const std::vector<std::string> expected = vectors["groups"];
  // The two sides mirror each other: a holds seed_a and talks to peer_c, c holds seed_c and talks
  // to peer_a. Each has its own store and service.
  ChatSide a(vectors["seed_a"], hex_decode(vectors["peer_c"].get<std::string>()).value(), chat_id);
  ChatSide c(vectors["seed_c"], hex_decode(vectors["peer_a"].get<std::string>()).value(), chat_id);
  // Confirms that seed_a really yields peer_a before the groups are compared, so a mismatch below
  // cannot come from vectors that disagree about who a is.
  ASSERT_EQ(p2p::PeerId::from_public_key(a.env->identity.public_key()).to_bytes(),
            hex_decode(vectors["peer_a"].get<std::string>()).value());
  for (auto* side : {&a, &c}) {
    const auto info = safety_number_info(*side->service, chat_id);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->groups, expected);
    // The inserted row never set the mark, so a new chat must read as not verified.
    EXPECT_FALSE(info->verified);
  }
  // The mark goes straight into a's store, and the next reading has to pick it up from there.
  ASSERT_TRUE(core::set_direct_chat_verified(*a.store, chat_id, true));
  EXPECT_TRUE(safety_number_info(*a.service, chat_id)->verified);
}

TEST(ChatSafetyNumberTest, AMissingChatAndAFailingStoreHaveTheirSentences) {
  p2p::testing::LogCapture log;
  testing::ServiceFixture side;
  EXPECT_EQ(safety_number_info(*side.service, "no-such-chat").error(), "No encuentro ese chat.");
  // A chat that does not exist is an ordinary answer, so it leaves no log line. Only the failing
  // read below logs one.
  EXPECT_TRUE(log.lines_with("[PCHAT]").empty());
  // Without the table the same query fails instead of finding no row, which separates the two
  // sentences.
  ASSERT_TRUE(side.store->lock_writer()->exec("DROP TABLE direct_chats"));
  EXPECT_EQ(safety_number_info(*side.service, "no-such-chat").error(), "No se pudo leer el chat.");
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudo leer el chat: ").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::pchat
