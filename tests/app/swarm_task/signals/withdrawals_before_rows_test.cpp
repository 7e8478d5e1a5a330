// Gossip hands a node the topic's recent messages in any order: an author's withdrawal often
// comes before the row it withdraws. Signed and handed over by its author, counted here or not
// yet (a newcomer counts almost nobody), it waits in the store and takes the row when it comes,
// live or on a history page, and only the signer's own row; made-up keys, each its own signer,
// take one bounded part of the store's share for strangers, so they push out neither a member's
// waiting withdrawal nor what a member's page passed on, nor a genuine one dated later.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <ostream>

#include "app/swarm_task/history/history_setup.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

class WithdrawalsBeforeRows : public testing::SwarmTaskTest {
 protected:
  void SetUp() override {
    core::Group club;
    club.id = kGroup;
    ASSERT_TRUE(core::upsert_group(*context.store, club));
    (void)author_message("hola");  // mints the group's key; the node has opened nothing of the author's
    share_key();
    context.group_people = GroupPeopleBook::over(context.store, {}, std::nullopt, context.now_seconds, timers);
    context.group_people->load_all(timers->now());
  }

  core::DeleteMediaSignal withdrawal(const core::ChatMessage& row, const p2p::Keypair& signer) {
    core::DeleteMediaSignal signal{row.id, row.group_id, row.media_cid, {}, now, {}};
    core::sign_delete_media(signal, signer);
    return signal;
  }
  /// The signer hands its withdrawal over on the group's topic.
  void hand_over(const core::DeleteMediaSignal& signal) {
    deliver(envelope(2, core::encode_delete_media_signal(signal), signal.sender_peer_id));
  }
  /// As `hand_over`, the gossip message reaching the node through `relay`.
  void hand_over_through(const p2p::PeerId& relay, const core::DeleteMediaSignal& signal) {
    const auto signer = p2p::PeerId::from_bytes(signal.sender_peer_id);
    ASSERT_TRUE(signer);
    p2p::gossipsub::event::Message delivery{
        relay, p2p::gossipsub::MessageId{Bytes{2}},
        p2p::gossipsub::GossipMessage{*signer, envelope(2, core::encode_delete_media_signal(signal), signal.sender_peer_id),
                                      1, p2p::gossipsub::TopicHash{core::group_topic(kGroup)}}};
    handle_gossip_message(context, delivery);
  }
  /// A page from `source` with these rows and withdrawals, saved as the node saves one.
  void page_from(const p2p::PeerId& source, const std::vector<core::ChatMessage>& rows,
                 const std::vector<core::DeleteMediaSignal>& withdrawals = {}) {
    const auto saver = node_history_saver(context, timers, [](SavedPage) {}, [](p2p::BoxFuture<void>) {},
                                          [](const p2p::PeerId&) { return false; });
    PageReply page{{PageOrigin::Kind::Unowned, kGroup, 0, std::nullopt, std::nullopt, std::nullopt},
                   {},
                   timers->now(),
                   source};
    page.response.messages = core::pack_message_page(rows, 1 << 20).blob;
    page.response.total = rows.size();
    for (const auto& signal : withdrawals) {
      core::append_frame(page.response.deletions, core::encode_delete_media_signal(signal));
    }
    page.response.keyed = true;
    save_history_reply(saver, HistoryReply{std::move(page)});
  }
  /// `peer` proved to the node that it holds the group's key.
  void proven_member(const p2p::PeerId& peer) {
    auto key = core::get_group_key(*context.store, kGroup);
    ASSERT_TRUE(key && *key);
    const core::KeyProof proof{peer.to_base58(), now};
    ASSERT_TRUE(core::record_group_key_proofs(*context.store, kGroup, std::span(&proof, 1), (*key)->key_version));
  }
  bool holds(const std::string& id) {
    auto row = core::get_message(*context.store, kGroup, id);
    return row && row->has_value();
  }
  std::size_t kept(const std::string& message_id) {
    return core::list_deletions_of(*context.store, kGroup, message_id).value().size();
  }
  std::string deleted_json(const core::ChatMessage& row) {
    return R"({"message_id":")" + row.id + R"(","group_id":"g-swarm-task","media_cid":")" + row.media_cid + R"("})";
  }
  /// The author's photo: a row naming a media object.
  core::OutgoingMessage photo(const std::string& cid) {
    core::ChatMessage draft =
        core::compose_text_message({kGroup, "foto", ""}, core::testing::peer_id_of(author), "Ana", now);
    draft.media_cid = cid;
    return sealed(draft);
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  const p2p::Keypair stranger = core::testing::keypair_from_seed(31);
  const p2p::PeerId page_source = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(32).public_key());
};

enum class Road { Gossip, GossipWhileTheWithdrawalIsStored, HistoryPage };

struct RoadCase {
  const char* name;
  Road road;
  bool by_the_author;
  bool author_counted = false;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class RowArrivingAfterItsWithdrawal : public WithdrawalsBeforeRows,
                                      public ::testing::WithParamInterface<RoadCase> {};

// Ana withdrew her photo a moment before the node subscribed; gossip hands it the withdrawal,
// then the photo. The photo goes whichever road it takes, even while the withdrawal is still on
// its way to the store, whether or not the node counts Ana yet (a newcomer counts almost nobody;
// a member back from elsewhere often takes the photo on its catch-up's page); a stranger's
// withdrawal naming Ana's photo takes nothing.
TEST_P(RowArrivingAfterItsWithdrawal, TheAuthorsOwnWithdrawalTakesIt) {
  const RoadCase& c = GetParam();
  if (c.author_counted) deliver(author_message("antes").envelope);  // Ana is a member by a row opened here
  const auto outgoing = photo("foto");
  events->clear();
  std::deque<std::function<void()>> deferred;
  if (c.road == Road::GossipWhileTheWithdrawalIsStored) {
    context.spawn = [&deferred](std::function<void()> job) { deferred.push_back(std::move(job)); };
  }
  hand_over(withdrawal(outgoing.sealed, c.by_the_author ? author : stranger));
  if (deferred.empty()) {
    EXPECT_EQ(kept(outgoing.sealed.id), 1u) << "waits in the store";
  }
  if (c.road == Road::HistoryPage) {
    page_from(page_source, {outgoing.sealed});
  } else {
    deliver(outgoing.envelope);
  }
  for (; !deferred.empty(); deferred.pop_front()) deferred.front()();

  EXPECT_EQ(holds(outgoing.sealed.id), !c.by_the_author);
  if (c.by_the_author) {
    EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(outgoing.sealed)});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM hist_known_absent WHERE reason = 4"), 1)
        << "no member who missed the withdrawal brings it back";
  } else {
    EXPECT_TRUE(events->payloads("message-deleted").empty());
  }
  if (c.road == Road::Gossip) {
    EXPECT_EQ(events->payloads("new-message").size(), c.by_the_author ? 0u : 1u) << "a withdrawn row never shows";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RowArrivingAfterItsWithdrawal,
    ::testing::Values(RoadCase{"the author's, then the row by gossip", Road::Gossip, true},
                      RoadCase{"the author's, then the row by gossip before the withdrawal is stored",
                               Road::GossipWhileTheWithdrawalIsStored, true},
                      RoadCase{"the author's, then the row on a history page", Road::HistoryPage, true},
                      RoadCase{"a counted author's, then the row by gossip", Road::Gossip, true, true},
                      RoadCase{"a counted author's, then the row by gossip before the withdrawal is stored",
                               Road::GossipWhileTheWithdrawalIsStored, true, true},
                      RoadCase{"a counted author's, then the row on a history page", Road::HistoryPage, true, true},
                      RoadCase{"a stranger's of the author's row, then the row by gossip", Road::Gossip, false},
                      RoadCase{"a stranger's of the author's row, then the row on a history page", Road::HistoryPage,
                               false}));

// The seed of made-up key number n: a key of its own for each.
p2p::Keypair made_up_key(std::size_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0xEE);
  for (std::size_t i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return p2p::Keypair::ed25519_from_bytes(seed);
}

// Someone plants more withdrawals than the strangers' share holds on the topic, each under a key
// of its own and dated an hour ago, naming rows nobody holds. A member's withdrawal before its
// row still waits and takes it; so does what a member's page passed on of a writer never met,
// and the withdrawal Beto, not counted yet, hands over after the planting. The planting keeps
// no more than the share.
TEST_F(WithdrawalsBeforeRows, MadeUpKeysFillOnlyTheirOwnBoundedPart) {
  deliver(author_message("antes").envelope);  // Ana is a member by a row opened here
  const auto member_photo = photo("de-ana");
  hand_over(withdrawal(member_photo.sealed, author));
  ASSERT_EQ(kept(member_photo.sealed.id), 1u);

  const auto carla = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(33).public_key());
  proven_member(carla);
  const p2p::Keypair wanda = core::testing::keypair_from_seed(34);
  std::vector<core::DeleteMediaSignal> wandas;
  for (const char* id : {"texto-de-wanda-1", "texto-de-wanda-2"}) {
    core::DeleteMediaSignal signal{id, kGroup, "", {}, now, {}};
    core::sign_delete_media(signal, wanda);
    wandas.push_back(signal);
  }
  page_from(carla, {}, wandas);
  ASSERT_EQ(kept("texto-de-wanda-1") + kept("texto-de-wanda-2"), 2u);

  const auto planted = static_cast<std::size_t>(core::kStrangersWaitingDeletions) + 10;
  for (std::size_t n = 0; n < planted; ++n) {
    const auto key = made_up_key(n);
    core::DeleteMediaSignal signal{"inventado-" + std::to_string(n), kGroup, "", {}, now - 3600, {}};
    core::sign_delete_media(signal, key);
    hand_over(signal);
  }

  const p2p::Keypair beto = core::testing::keypair_from_seed(35);
  core::ChatMessage betos_row = member_photo.sealed;  // stands for Beto's row: only its id and author count here
  betos_row.id = "foto-de-beto";
  betos_row.sender_peer_id = core::testing::peer_id_of(beto);
  hand_over(withdrawal(betos_row, beto));

  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions WHERE message_id LIKE 'inventado-%'"),
            core::kStrangersWaitingDeletions - 3)
      << "the planting keeps what the share leaves it";
  EXPECT_EQ(kept("texto-de-wanda-1") + kept("texto-de-wanda-2"), 2u) << "what a member's page passed on";
  EXPECT_EQ(kept("foto-de-beto"), 1u) << "a genuine one dated after the planting";
  EXPECT_EQ(kept(member_photo.sealed.id), 1u) << "the member's";

  events->clear();
  deliver(member_photo.envelope);
  EXPECT_FALSE(holds(member_photo.sealed.id));
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(member_photo.sealed)});
}

struct FloodCase {
  const char* name;
  /// The flood's date, from the moment it comes.
  std::int64_t dated;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class AFloodOfFreshKeys : public WithdrawalsBeforeRows, public ::testing::WithParamInterface<FloodCase> {};

// Ana, whom this newcomer does not count yet, withdrew her photo, and gossip hands it the
// withdrawal before the photo. A minute later a program without the key floods the topic, through
// its own connection, with one withdrawal more than the strangers' share holds, each under a
// fresh key, naming rows nobody holds. Dated now (after Ana's) or an hour ago, the flood gives way
// before hers: it fills only the part of the peer it came through. The photo, when it comes, goes.
TEST_P(AFloodOfFreshKeys, GivesWayBeforeAGenuineWithdrawalThatCameBeforeItsRow) {
  const auto outgoing = photo("foto-de-ana");
  hand_over(withdrawal(outgoing.sealed, author));
  ASSERT_EQ(kept(outgoing.sealed.id), 1u);

  now += 60;
  const auto flooder = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(36).public_key());
  const auto flood = static_cast<std::size_t>(core::kStrangersWaitingDeletions) + 1;
  for (std::size_t n = 0; n < flood; ++n) {
    core::DeleteMediaSignal signal{"inventado-" + std::to_string(n), kGroup, "", {}, now + GetParam().dated, {}};
    core::sign_delete_media(signal, made_up_key(n));
    hand_over_through(flooder, signal);
  }
  EXPECT_EQ(kept(outgoing.sealed.id), 1u) << "Ana's withdrawal still waits";
  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions WHERE message_id LIKE 'inventado-%'"),
            core::kStrangersWaitingDeletions - 1)
      << "the flood keeps what the share leaves it";

  events->clear();
  deliver(outgoing.envelope);
  EXPECT_FALSE(holds(outgoing.sealed.id));
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(outgoing.sealed)});
}

INSTANTIATE_TEST_SUITE_P(Dates, AFloodOfFreshKeys,
                         ::testing::Values(FloodCase{"dated now, after the genuine one", 0},
                                           FloodCase{"dated an hour ago, before it", -3600}));

}  // namespace
}  // namespace corvetail::app::swarm_task
