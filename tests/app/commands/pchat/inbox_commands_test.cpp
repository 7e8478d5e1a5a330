// pchat_poll_now: before the private chat is built it says so; afterwards it raises the poll
// requests and leaves one wake-up for the inbox poll, however often it is called.
#include "app/commands/pchat/inbox_commands.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app {
namespace {

using testing::call;

class PchatInboxCommandsTest : public ::testing::Test, protected pchat::testing::ServiceFixture {
 protected:
  CommandEnv env = testing::test_env();
  Runtime runtime{2};
  const std::span<const CommandEntry> tables[1] = {pchat_inbox_commands()};
};

TEST_F(PchatInboxCommandsTest, PollNowWakesTheInboxPollOnceAndAsksTheAccountStateAgain) {
  {
    CommandDispatcher before_start{env, runtime.io(), tables};
    EXPECT_EQ(call(before_start, "pchat_poll_now"),
              CommandAnswer(command_failure("La aplicación aún está arrancando. Inténtalo en unos segundos.")));
  }
  env.state.pchat_service = service;
  CommandDispatcher dispatcher{env, runtime.io(), tables};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(dispatcher, "pchat_poll_now"), CommandAnswer("null"));
  EXPECT_EQ(service->poll_requests().load(), 3u);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(service->inbox_poll_wake().wait()->poll(cx).is_ready()) << "a pause now ends at once";
  EXPECT_TRUE(service->inbox_poll_wake().wait()->poll(cx).is_pending()) << "three calls kept one wake-up";
}

}  // namespace
}  // namespace corvetail::app
