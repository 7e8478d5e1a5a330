// A member met again is asked for the withdrawals it holds of each group the two share: once a
// while, never a stranger, and on a page that brings no rows.
#include "app/swarm_task/history/withdrawal_asks.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {


class WithdrawalAsksTest : public testing::SwarmTaskTest {
 protected:
  /// The groups each queued history request names, with the second it is asked after.
  std::vector<std::pair<std::string, std::uint64_t>> asked_of(const p2p::PeerId& peer) {
    std::vector<std::pair<std::string, std::uint64_t>> asked;
    for (auto& command : queued_commands()) {
      auto* request = std::get_if<command::RequestHistory>(&command.value);
      if (!request || request->peer != peer) continue;
      EXPECT_TRUE(std::holds_alternative<command::HistoryToReply>(request->route)) << "saved as a command's page";
      asked.emplace_back(request->group_id, request->since);
    }
    return asked;
  }
};

TEST_F(WithdrawalAsksTest, AMemberMetIsAskedForTheWithdrawalsOfEachSharedGroupOnceAWhile) {
  core::Group club;
  club.id = testing::kGroup;
  club.name = "Club";
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  const auto first = author_message("hola");
  share_key();
  deliver(first.envelope);  // the node opened a row of the author's: the author is a member
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());

  context.withdrawal_asks->ask_member(context, stranger);
  EXPECT_TRUE(asked_of(stranger).empty());
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(author_peer), (std::vector<std::pair<std::string, std::uint64_t>>{{testing::kGroup, now}}))
      << "after now: no rows, the withdrawals of the while before";
  now += WithdrawalAsks::kGap - 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_TRUE(asked_of(author_peer).empty()) << "met again a moment later";
  now += 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(author_peer).size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
