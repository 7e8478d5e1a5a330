// The chats resumed after a restart, on the hand-driven clock: 6 s after the start, every chat
// that is not blocked has its topic subscribed once, oldest first and 150 ms apart.
#include "app/pchat/service/chat_resumption.hpp"

#include <gtest/gtest.h>

#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Chats are made through the real service, which subscribes them at once. A test that looks at the
// resumption alone must therefore call restart() first, to begin with an empty list of
// subscriptions.
struct ResumptionTest : ::testing::Test, testing::ServiceFixture {
  /// A chat of the given state, created at `created_at`; its topic.
  std::string chat(std::uint8_t fill, std::int64_t state, std::int64_t created_at) {
    NewDirectChat made;
    made.peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
    made.name = "Beto";
    made.chat_id.fill(fill);
    made.chat_key.fill(0x11);
    made.state = state;
    made.created_at = created_at;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ensure_chat_record(*service, made));
    return "crvt3/group/" + hex_encode(made.chat_id);
  }
  /// The same store and identity in a new program.
  void restart() {
    // Taken before env is replaced, as the old environment holds it.
    auto identity = env->identity;
    env = std::make_shared<testing::TestEnv>(store);
    env->identity = identity;
    service = std::make_shared<PchatService>(env, nodes.transport(timers),
                                             PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  }
  p2p::testing::LogCapture log;
};

TEST_F(ResumptionTest, AfterARestartEveryChatButTheBlockedOnesIsSubscribedOnceInOrder) {
  // Stored newest first, so the expected order cannot come from the order of insertion.
  const auto third = chat(0x03, 2, 300);
  const auto first = chat(0x01, 1, 100);
  (void)chat(0x02, core::kDirectChatBlocked, 200);
  restart();
  TaskDriver resuming(timers, p2p::boxed(resume_chats_at_start(service)));
  // One millisecond short of the 6 s, in steps of 1 ms, so that the next step shows the exact
  // moment.
  resuming.advance(5'999ms, 1ms);
  EXPECT_TRUE(env->subscribed.empty()) << "6 s after the start";
  resuming.advance(1ms, 1ms);
  EXPECT_EQ(env->subscribed, std::vector<std::string>{first});
  // The blocked chat was created between the other two but takes no turn: the second subscription
  // comes 150 ms after the first, not 300.
  resuming.advance(149ms, 1ms);
  EXPECT_EQ(env->subscribed.size(), 1u) << "150 ms between two chats";
  resuming.advance(1ms, 1ms);
  EXPECT_EQ(env->subscribed, (std::vector<std::string>{first, third}));
  EXPECT_TRUE(resuming.advance(150ms, 1ms));
  EXPECT_EQ(env->subscribed.size(), 2u);
  // The count leaves out the blocked chat.
  EXPECT_EQ(log.lines_with("info [PCHAT] 2 chat(s) suscritos y puestos al día al arrancar").size(), 1u);
}

TEST_F(ResumptionTest, OnlyBlockedChatsOrNoneLeaveNoLine) {
  TaskDriver nothing(timers, p2p::boxed(resume_chats_at_start(service)));
  EXPECT_TRUE(nothing.advance(6s, 1s));
  (void)chat(0x02, core::kDirectChatBlocked, 200);
  restart();
  TaskDriver blocked(timers, p2p::boxed(resume_chats_at_start(service)));
  EXPECT_TRUE(blocked.advance(7s, 1s));
  EXPECT_TRUE(env->subscribed.empty());
  // The capture spans both runs, so neither the empty store nor the blocked chat wrote the line.
  EXPECT_TRUE(log.lines_with("al arrancar").empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
