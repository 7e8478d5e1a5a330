// The history exchange's pages for the saver and its refusal streaks, with no network: requests
// go into a request-response behaviour nobody polls, and their failures are handed back as the
// swarm would report them.
#include "app/swarm_task/history/history_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/groups.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using Failure = p2p::request_response::OutboundFailure;

class HistoryExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    for (const char* id : {"g", "h"}) {
      core::Group group;
      group.id = id;
      ASSERT_TRUE(core::upsert_group(*store, group));
    }
    HistoryExchangeSetup setup;
    setup.serving.store = store;
    setup.serving.timers = clock;
    setup.now_unix = [] { return std::uint64_t{1'700'000'000}; };
    exchange = std::make_unique<HistoryExchange>(std::move(setup));
    saver = exchange->setup().saves->take_receiver();
  }

  void ask(const p2p::PeerId& peer, const std::string& group, std::uint64_t after) {
    exchange->request_history(command::RequestHistory{command::HistoryToSaver{}, group, peer, after}, behaviour);
  }

  // Every request out to `peer` ends unanswered over a connection still up, as a server over
  // its limits leaves it; the re-asks a minute later go out and end alike, until the peer is
  // given up for the group.
  void leave_unanswered(const p2p::PeerId& peer, const std::string& group) {
    ask(peer, group, 0);
    while (!exchange->refusals().given_up(group, peer)) {
      std::vector<std::uint64_t> out;
      for (const auto& [id, entry] : exchange->pending().entries()) {
        if (entry.peer == peer && entry.group_id == group) out.push_back(id);
      }
      ASSERT_FALSE(out.empty()) << "nothing of the group out to the peer";
      for (const auto id : out) {
        core::HistorySyncEvent unanswered{core::HistorySyncEvent::OutboundFailure{
            peer, p2p::request_response::OutboundRequestId{id},
            Failure::io(p2p::IoError(p2p::IoErrorKind::UnexpectedEof))}};
        exchange->handle_event(unanswered);
      }
      clock->advance(61s);
      exchange->tick(clock->now(), behaviour, [](const std::string&) { return std::vector<p2p::PeerId>{}; });
    }
  }

  // What reached the saver, in order.
  std::vector<HistoryReply> saved() {
    std::vector<HistoryReply> items;
    while (auto item = saver->try_recv()) items.push_back(std::move(*item));
    return items;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  core::HistorySyncBehaviour behaviour{core::HistorySyncExchangeCodec{}, {}, {}, clock};
  std::unique_ptr<HistoryExchange> exchange;
  std::optional<p2p::Receiver<HistoryReply>> saver;
  const p2p::PeerId ana = p2p::PeerId::random(), beto = p2p::PeerId::random();
};

// A page the exchange does not send is no failure of its peer, and a full pass waiting for it
// must hear it did not go (full_pass_steps.hpp): else the pass waits ten minutes for its expiry.
TEST_F(HistoryExchangeTest, APageNotSentReachesTheSaverAsNotSent) {
  struct Case {
    const char* name;
    std::function<void()> before;
    core::HistoryRequestError error;
  };
  const Case cases[] = {
      {"another chain of the same peer runs below it", [&] { ask(ana, "g", 100); }, core::HistoryRequestError::SendFailed},
      {"its peer was given up for the group", [&] { leave_unanswered(ana, "g"); }, core::HistoryRequestError::Unanswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.before();
    (void)saved();
    const auto out = exchange->pending().entries().size();
    ask(ana, "g", 200);
    EXPECT_EQ(exchange->pending().entries().size(), out) << "not sent";
    const auto items = saved();
    ASSERT_EQ(items.size(), 1u);
    const auto* failed = std::get_if<RequestFailed>(&items[0].value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->group_id, "g");
    EXPECT_EQ(failed->peer, ana);
    EXPECT_EQ(failed->after_ts, 200);
    EXPECT_EQ(failed->error, c.error);
    EXPECT_FALSE(failed->went_out);
  }
}

// A page refused for now is asked again after the peer's minute, and the saver hears of each
// refusal as it comes, so that a member waiting behind that peer is asked at once; the refusal
// that gives the peer up reaches it as the page not had.
TEST_F(HistoryExchangeTest, EachRefusalReachesTheSaverAsItComesAndTheLastAsThePageNotHad) {
  leave_unanswered(ana, "g");
  const auto items = saved();
  ASSERT_EQ(items.size(), core::kMaxRefusals);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* failed = std::get_if<RequestFailed>(&items[i].value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->peer, ana);
    EXPECT_EQ(failed->error, core::HistoryRequestError::Unanswered);
    EXPECT_TRUE(failed->went_out);
    EXPECT_EQ(failed->asked_again, i + 1 < items.size()) << "asked again after the minute, but the last";
  }
}

// A source given up for leaving three requests in a row unanswered stays so until something
// changes for it. A peer coming back to the open group is forgiven alone, and a run that starts
// without the user opening the group (a device of the account back, say) forgives nobody: else
// a peer coming and going once a minute would give a silent source three more asks each time.
// The user's opening forgives every source of the group.
TEST_F(HistoryExchangeTest, OnlyTheUsersOpeningForgivesEverySourceAndAReturningPeerIsForgivenAlone) {
  for (const auto& peer : {ana, beto}) {
    leave_unanswered(peer, "g");
    leave_unanswered(peer, "h");
  }
  ASSERT_TRUE(exchange->start_backfill("g", core::backfill_reason::FillFromScratch{}));
  EXPECT_TRUE(exchange->refusals().given_up("g", ana));
  EXPECT_TRUE(exchange->refusals().given_up("g", beto));

  exchange->member_back("g", ana);
  EXPECT_FALSE(exchange->refusals().given_up("g", ana));
  EXPECT_TRUE(exchange->refusals().given_up("g", beto));
  EXPECT_TRUE(exchange->refusals().given_up("h", ana)) << "only for the group it came back to";
  ask(ana, "g", 0);
  EXPECT_TRUE(std::any_of(exchange->pending().entries().begin(), exchange->pending().entries().end(),
                          [&](const auto& entry) { return entry.second.peer == ana && entry.second.group_id == "g"; }))
      << "and the ask of its return goes out";

  ASSERT_TRUE(exchange->start_backfill("h", core::backfill_reason::FillFromScratch{}, true));
  EXPECT_FALSE(exchange->refusals().given_up("h", ana));
  EXPECT_FALSE(exchange->refusals().given_up("h", beto));
}

// Two moments that ask a peer for the same page at once (a member arriving on the open group's
// topic, and by a new connection) send it once, and neither tells the saver it was not sent.
TEST_F(HistoryExchangeTest, ThePageAlreadyOutIsAskedOnce) {
  ask(ana, "g", 100);
  ask(ana, "g", 100);
  EXPECT_EQ(exchange->pending().entries().size(), 1u);
  EXPECT_TRUE(saved().empty());
}

// A chain waiting for a page from a peer whose link dropped may wait for as long as that request
// takes to fail; a peer back on the open group is asked at once all the same.
TEST_F(HistoryExchangeTest, APeerComingBackIsAskedAtOnceWhateverItsChainWaitedFor) {
  ask(ana, "g", 100);
  ASSERT_EQ(exchange->pending().entries().size(), 1u);
  exchange->member_back("g", ana);
  ask(ana, "g", 300);
  ASSERT_EQ(exchange->pending().entries().size(), 2u);
  EXPECT_EQ(exchange->pending().entries().rbegin()->second.after_ts, 300);
  EXPECT_TRUE(saved().empty()) << "nothing was left unsent";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
