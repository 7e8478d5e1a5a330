// Withdrawals a page passed on from a source not counted yet, of signers nobody here knows, for
// rows not held here: they wait in memory, bounded by source, by group, in all and by time, and
// are judged again as a member's once the source shows its proof to the people book; a source
// that never does loses them.
#include "app/swarm_task/signals/unvouched_withdrawals.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/history/history_setup.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_deletions.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

core::DeleteMediaSignal withdrawal_of(const std::string& message_id, const p2p::Keypair& signer, std::int64_t at,
                                      const std::string& group = testing::kGroup) {
  core::DeleteMediaSignal signal{message_id, group, "", {}, at, {}};
  core::sign_delete_media(signal, signer);
  return signal;
}

std::vector<core::DeleteMediaSignal> made_up(std::size_t count, const std::string& prefix) {
  std::vector<core::DeleteMediaSignal> signals;
  for (std::size_t n = 0; n < count; ++n) {
    signals.push_back({prefix + std::to_string(n), "g", "", Bytes(38, 7), 1, Bytes(64, 7)});
  }
  return signals;
}

TEST(UnvouchedWithdrawals, WhatWaitsIsBoundedBySourceByGroupInAllAndByTime) {
  UnvouchedWithdrawals table;
  const auto source = p2p::PeerId::random();
  const std::int64_t now = 1'000;
  EXPECT_TRUE(table.keep("g", source, made_up(300, "m"), now, [] { return false; }).empty());
  auto kept = table.take("g", source, now);
  ASSERT_EQ(kept.size(), UnvouchedWithdrawals::kPerSource) << "a source's first ones";
  EXPECT_EQ(kept.front().message_id, "m0");
  EXPECT_TRUE(table.take("g", source, now).empty()) << "taken once";

  const auto again = table.keep("g", source, made_up(3, "n"), now, [] { return true; });
  EXPECT_EQ(again.size(), 3u) << "a source counted by now is judged at once";
  EXPECT_EQ(table.size(), 0u);

  // A reader passes two on in each of "g" and "h"; then fresh ids, each with a page as full as a
  // source's part, flood "g" past its bound, and six other groups past the bound of them all.
  const auto reader = p2p::PeerId::random();
  table.keep("g", reader, made_up(2, "r"), now, {});
  table.keep("h", reader, made_up(2, "r"), now, {});
  std::vector<p2p::PeerId> fresh;
  const auto flood = [&](const std::string& group, std::size_t ids) {
    for (std::size_t n = 0; n < ids; ++n) {
      fresh.push_back(p2p::PeerId::random());
      table.keep(group, fresh.back(), made_up(UnvouchedWithdrawals::kPerSource, group + "-" + std::to_string(n) + "-"),
                 now + 1, {});
    }
  };
  flood("g", 40);
  EXPECT_EQ(table.size(), UnvouchedWithdrawals::kPerGroup + 2) << "the flood keeps what the group's bound leaves it";
  EXPECT_EQ(table.take("g", fresh.front(), now + 1).size(), (UnvouchedWithdrawals::kPerGroup - 2 + 39) / 40)
      << "the sources holding the most gave way until they held as many, the latest first";
  for (const char* group : {"a", "b", "c", "d", "e", "f"}) flood(group, 5);
  EXPECT_EQ(table.size(), UnvouchedWithdrawals::kInAll);
  EXPECT_EQ(table.take("g", reader, now + 1).size(), 2u) << "the reader's, past a flood in its own group";
  EXPECT_EQ(table.take("h", reader, now + 1).size(), 2u) << "the reader's, past floods in other groups";
  EXPECT_TRUE(table.take("g", fresh[1], now + 1 + UnvouchedWithdrawals::kLifetime).empty())
      << "a source that never proved itself";
}

class UnvouchedWithdrawalsTest : public testing::SwarmTaskTest {
 protected:
  void SetUp() override {
    core::Group club;
    club.id = testing::kGroup;
    ASSERT_TRUE(core::upsert_group(*context.store, club));
    (void)author_message("hola");  // mints the group's key
    share_key();
    context.group_people = GroupPeopleBook::over(context.store, {}, std::nullopt, context.now_seconds, timers);
    context.group_people->load_all(timers->now());
    // As the network task wires it: a source counted by its proof has what it passed judged.
    context.group_people->on_counted(
        [this](const std::string& group_id, const p2p::PeerId& peer) { vouch_withdrawals(context, group_id, peer); });
  }
  /// A page from `source` carrying the withdrawals, saved as the node saves one.
  void page_from(const p2p::PeerId& source, const std::vector<core::DeleteMediaSignal>& withdrawals) {
    const auto saver = node_history_saver(context, timers, [](SavedPage) {}, [](p2p::BoxFuture<void>) {},
                                          [](const p2p::PeerId&) { return false; });
    PageReply page{{PageOrigin::Kind::Unowned, testing::kGroup, now, std::nullopt, std::nullopt, std::nullopt},
                   {},
                   timers->now(),
                   source};
    for (const auto& signal : withdrawals) {
      core::append_frame(page.response.deletions, core::encode_delete_media_signal(signal));
    }
    page.response.keyed = true;
    save_history_reply(saver, HistoryReply{std::move(page)});
  }
  bool proves(const p2p::PeerId& peer) {
    const auto key = core::group_proof_key(*context.store, testing::kGroup);
    const auto proof = core::member_proof(key->key, testing::kGroup, peer.to_bytes());
    return context.group_people->proves(testing::kGroup, peer, proof, timers->now());
  }
  std::size_t kept(const std::string& message_id) {
    return core::list_deletions_of(*context.store, testing::kGroup, message_id).value().size();
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  const p2p::Keypair wanda = core::testing::keypair_from_seed(21);
  const p2p::PeerId reader = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(22).public_key());
  const p2p::PeerId never = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(23).public_key());
};

// Wanda, whom this node never met, withdrew a text; a member who only reads passes that on
// before it showed its proof here. Kept nowhere at first, it waits for the row once the reader's
// proof checks. The same from a source that shows its proof only past the lifetime is gone.
TEST_F(UnvouchedWithdrawalsTest, AWithdrawalWaitsUntilItsSourceProvesItselfAndIsJudgedThen) {
  page_from(reader, {withdrawal_of("texto-de-wanda", wanda, now)});
  EXPECT_EQ(kept("texto-de-wanda"), 0u) << "not a member's word yet";
  EXPECT_EQ(context.unvouched_withdrawals->size(), 1u);

  ASSERT_TRUE(proves(reader));
  EXPECT_EQ(kept("texto-de-wanda"), 1u) << "judged again as a member's: it waits for its row";
  EXPECT_EQ(context.unvouched_withdrawals->size(), 0u);

  page_from(never, {withdrawal_of("otro-de-wanda", wanda, now)});
  now += UnvouchedWithdrawals::kLifetime;
  ASSERT_TRUE(proves(never));
  EXPECT_EQ(kept("otro-de-wanda"), 0u) << "its wait ended";

  page_from(reader, {withdrawal_of("tercero", wanda, now)});
  EXPECT_EQ(kept("tercero"), 1u) << "a source that counts now waits for nothing";
}

// A member who only reads passes on two withdrawals of Wanda's before it shows its proof here;
// then fresh ids join the topic, each asked for a page that carries withdrawals signed by a key of
// its own. However many, and however full their pages, the reader's two still wait, and are
// judged once its proof checks.
TEST_F(UnvouchedWithdrawalsTest, AReadersWithdrawalsOutlastFreshIdsAnsweringPages) {
  struct Case {
    const char* what;
    std::size_t ids;
    std::size_t each;
  };
  const Case cases[] = {
      {"40 fresh ids with one each", 40, 1},
      {"40 fresh ids with a source's full part each", 40, UnvouchedWithdrawals::kPerSource},
  };
  std::uint8_t seed = 100;
  for (const auto& c : cases) {
    const auto reader = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(seed++).public_key());
    const std::string mine = std::string("de-wanda-") + c.what;
    page_from(reader, {withdrawal_of(mine + "-1", wanda, now), withdrawal_of(mine + "-2", wanda, now)});
    // One joins a second after the other.
    for (std::size_t n = 0; n < c.ids; ++n) {
      ++now;
      const auto key = core::testing::keypair_from_seed(seed++);
      std::vector<core::DeleteMediaSignal> made_up_ones;
      for (std::size_t k = 0; k < c.each; ++k) {
        made_up_ones.push_back(withdrawal_of("inventado-" + std::to_string(seed) + "-" + std::to_string(k), key, now));
      }
      page_from(p2p::PeerId::from_public_key(key.public_key()), made_up_ones);
    }
    ASSERT_TRUE(proves(reader)) << c.what;
    EXPECT_EQ(kept(mine + "-1") + kept(mine + "-2"), 2u) << c.what << ": judged as a member's, they wait for their rows";
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
