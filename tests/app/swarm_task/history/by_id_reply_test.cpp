/*
 * Checks that by_id_reply_of merges the asked items and the fetch reply into one record, passing
 * the answer bytes, responder, arrival time and `more` through unchanged.
 */
#include "app/swarm_task/history/by_id_reply.hpp"

#include <gtest/gtest.h>

#include "p2p/identity/keypair.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(ByIdReply, KeepsWhatWasAskedInOrderWithWhatTheDeviceDoesNotHold) {
  const auto responder = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  const std::vector<app::ReconItem> asked = {
      {to_bytes("b"), 20}, {to_bytes("a"), 10}, {to_bytes("far"), std::uint64_t{1} << 63}};
  // The second field pairs time before id, the reverse of the asked items; the result has id
  // first.
  core::recon::FetchReply fetched{Bytes{0, 0, 0, 0}, {{20, to_bytes("b")}}, true};
  auto [reply, asker] = p2p::oneshot<ByIdOutcome>();
  const auto arrived = p2p::Instant{} + std::chrono::seconds(5);

  const auto rows = by_id_reply_of("g", asked, fetched, responder, arrived, std::move(reply));
  EXPECT_EQ(rows.group_id, "g");
  // Asked order stays, 20 before 10; 2^63 is one past the int64 maximum and becomes -1, not the
  // wrapped minimum.
  EXPECT_EQ(rows.requested, (std::vector<core::AskedItem>{{"b", 20}, {"a", 10}, {"far", -1}}));
  EXPECT_EQ(rows.not_served, (std::set<core::AskedItem>{{"b", 20}}));
  EXPECT_EQ(rows.answer, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(rows.responder, responder);
  EXPECT_EQ(rows.arrived_at, arrived);
  EXPECT_TRUE(rows.more);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
