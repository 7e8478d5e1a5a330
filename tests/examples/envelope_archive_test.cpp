// The inbox node's archive gives its room back: what it kept goes 30 days later, and a full
// archive takes a newcomer's push at the cost of the pusher holding the most, never below the
// newcomer's own share, so that a flood cannot close it for good.
#include "examples/inbox_node/envelope_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/media/object_names.hpp"
#include "core/records/gossip_envelope.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::examples::inbox_node {
namespace {

namespace wire = core::store_wire;

constexpr std::uint64_t kNow = 1'767'000'000;
constexpr std::uint64_t kDay = 86'400;

/// A group envelope; all of them are as long as one another.
Bytes envelope(std::size_t n) {
  std::string text = "message " + std::to_string(n);
  text.resize(200, '.');
  const auto sender = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  return core::encode_gossip_envelope(
      {core::envelope_type::chat_message, Bytes(text.begin(), text.end()), sender.to_bytes(), kNow});
}

wire::PushOutcome outcome(const KeptEnvelope& kept) {
  const auto* pushed = std::get_if<wire::Pushed>(&kept.reply);
  EXPECT_NE(pushed, nullptr) << kept.detail;
  return pushed ? pushed->outcome : wire::PushOutcome::Rejected;
}

TEST(EnvelopeArchive, GivesItsRoomBackByAgeAndSharesItAmongThePushers) {
  corvetail::testing::TempFolder folder;
  const auto where = folder / "archive";
  const std::uint64_t file_cost = envelope(0).size() + 4'096;
  auto archive = EnvelopeArchive::open(where, 10 * file_cost);
  ASSERT_TRUE(archive) << archive.error().message;
  const std::string flooder = "198.51.100.1", newcomer = "203.0.113.7";

  std::vector<Bytes> flood;
  std::size_t kept = 0;
  for (std::size_t n = 0; n < 20; ++n) {
    flood.push_back(envelope(n));
    kept += outcome(archive->keep(flood.back(), flooder, kNow + n)) == wire::PushOutcome::Stored;
  }
  EXPECT_EQ(kept, 10u) << "one pusher fills the archive, then is at its share";

  const Bytes first = envelope(100), second = envelope(101);
  EXPECT_EQ(outcome(archive->keep(first, newcomer, kNow + 30)), wire::PushOutcome::Stored);
  EXPECT_EQ(outcome(archive->keep(second, newcomer, kNow + 31)), wire::PushOutcome::Stored);
  EXPECT_FALSE(std::filesystem::exists(where / core::sha256_hex(flood[0]))) << "the flooder's oldest made room";
  EXPECT_FALSE(std::filesystem::exists(where / core::sha256_hex(flood[1])));
  EXPECT_TRUE(std::filesystem::exists(where / core::sha256_hex(flood[2])));
  EXPECT_EQ(outcome(archive->keep(flood[15], flooder, kNow + 32)), wire::PushOutcome::NotArchived);

  // Thirty days after the flood its files are gone, and the flooder can push again.
  EXPECT_EQ(outcome(archive->keep(flood[15], flooder, kNow + 30 * kDay + 10)), wire::PushOutcome::Stored);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(where)) ++files;
  EXPECT_EQ(files, 3u) << "the newcomer's two and the flooder's new one";
  EXPECT_EQ(outcome(archive->keep(first, flooder, kNow + 30 * kDay + 11)), wire::PushOutcome::AlreadyHad);
}

}  // namespace
}  // namespace corvetail::examples::inbox_node
